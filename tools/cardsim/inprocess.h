// The card model in place of the link's socket, for tests that need no datagrams.
#pragma once
#include "tools/cardsim/card_model.h"

namespace cardsim {

// Puts the card in place of the link's exchange until destroyed; a silent frame is a missing
// reply. Sets g_cardPresent.
class InProcessCard {
public:
    InProcessCard();
    ~InProcessCard();
    InProcessCard(const InProcessCard&) = delete;
    InProcessCard& operator=(const InProcessCard&) = delete;
    Card& card() { return card_; }

private:
    Card card_;
};

}  // namespace cardsim
