#include "program/draw_view.h"

CCncDrawView::CCncDrawView() = default;

CCncDrawView::~CCncDrawView() { Unregister(); }

void CCncDrawView::OnDraw(ui::Dc& dc) { (void)dc; }
