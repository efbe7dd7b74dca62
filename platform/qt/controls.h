// A dialog of the model shown as a Qt widget with one child widget per control.
#pragma once
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/qt/frontend.h"
#include "platform/ui/dialog.h"

namespace qtfront {

class DialogWidget : public QWidget {
public:
    DialogWidget(ui::Hwnd hwnd, QWidget* parent);
    // Brings the widgets up to the model; the model lock is held.
    void Sync(ui::Dialog& dialog);
    QWidget* ControlWidget(int id) const;
    // Each shown control as laid out: its rectangle, its text, and the room that text needs in
    // the widget's font (0 x 0 for controls whose text is a value).
    std::vector<LaidControl> Measure() const;
    ui::Hwnd Hwnd() const { return hwnd_; }

protected:
    // A left press and its release on the dialog itself, where no control takes them (its
    // background, a static text), reach the dialog as a press on a control does.
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    struct Item {
        ui::Control* control;
        int id;
        ui::ControlKind kind;
        QWidget* widget;
        uint64_t version;
        // The colours whose sheet the widget has.
        bool colorsKnown = false;
        ui::COLORREF textColor = 0, backColor = 0;
    };
    void Build(ui::Dialog& dialog);
    QWidget* MakeWidget(ui::Control& c);
    void SyncControl(Item& item);

    ui::Hwnd hwnd_;
    std::vector<Item> items_;
    uint64_t dialogVersion_ = ~0ull;
    uint64_t generation_ = ~0ull;
};

// Calls fn with the control (hwnd, id) under the model lock, when both still exist.
void WithControl(ui::Hwnd hwnd, int id, const std::function<void(ui::Control&)>& fn);

// The text shown by a control's widget.
std::string WidgetText(QWidget* w);

}  // namespace qtfront
