// The card model as the link's exchange.
#include "tools/cardsim/inprocess.h"

#include "core/card_link.h"
#include "core/state.h"

namespace cardsim {

InProcessCard::InProcessCard() {
    card_.SetMode(Mode::kFast);
    SetCardExchange([this](const uint8_t* frame, uint8_t* reply) {
        return card_.Answer(frame, kFrameBytes, reply) ? ExchangeResult::kOk : ExchangeResult::kNoReply;
    });
    g_cardPresent = 1;
}

InProcessCard::~InProcessCard() { SetCardExchange(nullptr); }

}  // namespace cardsim
