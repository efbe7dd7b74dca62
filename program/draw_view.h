// The drawing view below the editor: the program preview, ruler, pan and zoom.
#pragma once
#include "platform/ui/view.h"

class CCncDrawView : public ui::View {
public:
    CCncDrawView();
    ~CCncDrawView() override;
    void OnDraw(ui::Dc& dc) override;
};
