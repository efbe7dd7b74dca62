// Dialog widgets: controls built from the model, refreshed by version, input passed back.
#include "platform/qt/controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>

#include "platform/qt/faces.h"

namespace qtfront {

namespace {

QString Q(const std::string& s) { return QString::fromUtf8(s.c_str(), static_cast<int>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

// Takes out the mnemonic marks but keeps a doubled one as a plain ampersand. The pair is parked as
// a private-use character while the single marks are removed: "Save && E&xit" becomes "Save &
// Exit".
QString NoMnemonic(const std::string& s) {
    QString t = Q(s);
    t.replace("&&", QChar(0xE000));
    t.remove('&');
    t.replace(QChar(0xE000), "&");
    return t;
}

// A colour of CLR_INVALID leaves its property out, and with both invalid the sheet is empty. The
// zero fill keeps six digits, so a pixel value of 0xFF is written as #0000ff.
QString ColorSheet(ui::COLORREF text, ui::COLORREF back) {
    QString css;
    if (text != ui::CLR_INVALID) css += QString("color: #%1;").arg(ui::ToPixel(text), 6, 16, QChar('0'));
    if (back != ui::CLR_INVALID) css += QString("background-color: #%1;").arg(ui::ToPixel(back), 6, 16, QChar('0'));
    return css;
}

// Focus changes of an edit become EN_SETFOCUS / EN_KILLFOCUS for its dialog.
class FocusWatcher : public QObject {
public:
    FocusWatcher(ui::Hwnd hwnd, int id, QObject* parent) : QObject(parent), hwnd_(hwnd), id_(id) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
            bool in = e->type() == QEvent::FocusIn;
            WithControl(hwnd_, id_, [in](ui::Control& c) { c.UserFocus(in); });
        }
        // Passes the event on, so the edit still handles its own focus change.
        return QObject::eventFilter(o, e);
    }

private:
    ui::Hwnd hwnd_;
    int id_;
};

}  // namespace

// Finds the control anew by handle and id on each call, so input from a widget whose dialog or
// control has gone does nothing. fn runs while the model lock is held; the reference it gets is
// meant for that call only.
void WithControl(ui::Hwnd hwnd, int id, const std::function<void(ui::Control&)>& fn) {
    auto lk = ui::LockModel();
    auto* d = dynamic_cast<ui::Dialog*>(ui::FromHandle(hwnd));
    if (!d) return;
    if (ui::Control* c = d->FindDlgItem(id)) fn(*c);
}

std::string WidgetText(QWidget* w) {
    if (auto* x = qobject_cast<QLabel*>(w)) return S(x->text());
    if (auto* x = qobject_cast<QLineEdit*>(w)) return S(x->text());
    if (auto* x = qobject_cast<QPlainTextEdit*>(w)) return S(x->toPlainText());
    if (auto* x = qobject_cast<QAbstractButton*>(w)) return S(x->text());
    if (auto* x = qobject_cast<QComboBox*>(w)) return S(x->currentText());
    if (auto* x = qobject_cast<QGroupBox*>(w)) return S(x->title());
    return {};
}

DialogWidget::DialogWidget(ui::Hwnd hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
    // A plain child widget paints no background by itself; without this the dialog colour that
    // Sync puts into the palette would not show.
    setAutoFillBackground(true);
    setProperty("orvexHwnd", hwnd);
}

namespace {
// Queues the press as a window message instead of calling the dialog from the Qt event. The
// position is relative to this widget, with fractions of a pixel cut off.
void PostPress(ui::Hwnd hwnd, QMouseEvent* e, bool down) {
    ui::Message m;
    m.kind = down ? ui::MsgKind::LButtonDown : ui::MsgKind::LButtonUp;
    m.hwnd = hwnd;
    m.x = static_cast<int>(e->position().x());
    m.y = static_cast<int>(e->position().y());
    m.code = down ? ui::MK_LBUTTON : 0;
    m.wparam = m.code;
    ui::PostWindowMessage(std::move(m));
}
}  // namespace

void DialogWidget::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    PostPress(hwnd_, e, true);
    e->accept();
}

void DialogWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    PostPress(hwnd_, e, false);
    e->accept();
}

// When several controls share an id, the first one in the dialog's order is returned; an unknown
// id gives null.
QWidget* DialogWidget::ControlWidget(int id) const {
    for (const Item& i : items_)
        if (i.id == id) return i.widget;
    return nullptr;
}

// Creates the widget for a control and connects its input, but leaves geometry, text and state to
// SyncControl. The connections capture the handle and the id, not the control, because a signal
// may come after the control has gone; WithControl then finds nothing.
QWidget* DialogWidget::MakeWidget(ui::Control& c) {
    int id = c.GetDlgCtrlID();
    ui::Hwnd h = hwnd_;
    uint32_t style = c.Style();
    switch (c.Kind()) {
        case ui::ControlKind::Static:
        case ui::ControlKind::Picture: {
            auto* l = new QLabel(this);
            l->setWordWrap(c.Kind() == ui::ControlKind::Static);
            return l;
        }
        case ui::ControlKind::Edit: {
            if (style & ui::kStyleMultiLine) {
                auto* e = new QPlainTextEdit(this);
                QObject::connect(e, &QPlainTextEdit::textChanged, e, [e, h, id] {
                    // textChanged also fires when the program sets the text, unlike the textEdited
                    // used for a single line. The flag keeps text that SyncControl just copied
                    // from the model from going back as typing.
                    if (e->property("syncing").toBool()) return;
                    std::string t = S(e->toPlainText());
                    WithControl(h, id, [&](ui::Control& ctl) { ctl.UserSetText(t); });
                });
                // The edit is the filter's parent, so the filter is deleted with it.
                e->installEventFilter(new FocusWatcher(h, id, e));
                return e;
            }
            auto* e = new QLineEdit(this);
            if (style & ui::kStylePassword) e->setEchoMode(QLineEdit::Password);
            QObject::connect(e, &QLineEdit::textEdited, e, [h, id](const QString& t) {
                std::string s = S(t);
                WithControl(h, id, [&](ui::Control& ctl) { ctl.UserSetText(s); });
            });
            e->installEventFilter(new FocusWatcher(h, id, e));
            return e;
        }
        case ui::ControlKind::Check:
        case ui::ControlKind::Radio: {
            QAbstractButton* b = c.Kind() == ui::ControlKind::Check ? static_cast<QAbstractButton*>(new QCheckBox(this))
                                                                     : new QRadioButton(this);
            // Radio buttons under one parent exclude each other by default, and here every control
            // of the dialog has the same parent, so separate groups would clear one another. Qt
            // would also refuse to uncheck the chosen button of such a group, which SyncControl
            // must be able to do.
            b->setAutoExclusive(false);
            QObject::connect(b, &QAbstractButton::clicked, b, [h, id] {
                WithControl(h, id, [](ui::Control& ctl) { ctl.UserClick(); });
            });
            return b;
        }
        case ui::ControlKind::Button:
        case ui::ControlKind::BitmapButton: {
            auto* b = new QPushButton(this);
            // Inside a QDialog, buttons are auto-default from the start and the focused one would
            // take the Enter key; only the style decides here.
            b->setAutoDefault(false);
            b->setDefault(style & ui::kStyleDefault);
            // A click also takes the focus, so an edit that had it reports the loss through its
            // FocusWatcher.
            b->setFocusPolicy(Qt::StrongFocus);
            QObject::connect(b, &QPushButton::clicked, b, [h, id] {
                WithControl(h, id, [](ui::Control& ctl) { ctl.UserClick(); });
            });
            // Press and release reach the dialog first: its jog buttons run while held.
            QObject::connect(b, &QPushButton::pressed, b, [h, id] {
                WithControl(h, id, [](ui::Control& ctl) { ctl.UserPress(true); });
            });
            // Qt sends released before clicked, so one mouse click reaches the control as
            // UserPress(true), UserPress(false) and then UserClick.
            QObject::connect(b, &QPushButton::released, b, [h, id] {
                WithControl(h, id, [](ui::Control& ctl) { ctl.UserPress(false); });
            });
            return b;
        }
        case ui::ControlKind::Combo: {
            auto* cb = new QComboBox(this);
            // activated comes only from a choice by the user, even of the entry already shown, and
            // not from the setCurrentIndex in SyncControl.
            QObject::connect(cb, &QComboBox::activated, cb, [h, id](int index) {
                WithControl(h, id, [index](ui::Control& ctl) { ctl.UserSelect(index); });
            });
            return cb;
        }
        case ui::ControlKind::Slider: {
            auto* s = new QSlider((style & ui::kStyleVertical) ? Qt::Vertical : Qt::Horizontal, this);
            QObject::connect(s, &QSlider::actionTriggered, s, [s, h, id](int) {
                // The signal is sent after the slider position has moved but before the value
                // follows, so value() would still give the old one here.
                int pos = s->sliderPosition();
                WithControl(h, id, [pos](ui::Control& ctl) { ctl.UserSetPos(pos); });
            });
            QObject::connect(s, &QSlider::sliderMoved, s, [h, id](int pos) {
                WithControl(h, id, [pos](ui::Control& ctl) { ctl.UserSetPos(pos); });
            });
            return s;
        }
        case ui::ControlKind::GroupBox: {
            auto* g = new QGroupBox(this);
            // A press inside the frame goes through to the dialog widget, which posts it as if the
            // box weren't there.
            g->setAttribute(Qt::WA_TransparentForMouseEvents);
            return g;
        }
        case ui::ControlKind::ListBox: {
            auto* l = new QListWidget(this);
            QObject::connect(l, &QListWidget::itemClicked, l, [l, h, id](QListWidgetItem*) {
                int row = l->currentRow();
                WithControl(h, id, [row](ui::Control& ctl) { ctl.UserSelect(row); });
            });
            return l;
        }
    }
    // A kind without a case still gets a widget, so the pointer kept in an item is never null and
    // SyncControl can place and hide it.
    return new QWidget(this);
}

void DialogWidget::Build(ui::Dialog& dialog) {
    // Deleting a widget also ends its connections and removes its focus filter. Pointers that
    // callers got from ControlWidget are invalid after this.
    for (Item& i : items_) delete i.widget;
    items_.clear();
    for (ui::Control* c : dialog.Controls()) {
        QWidget* w = MakeWidget(*c);
        w->setProperty("orvexControl", c->GetDlgCtrlID());
        // The version starts at the largest value so that the first SyncControl sees a difference
        // and fills the new widget.
        items_.push_back(Item{c, c->GetDlgCtrlID(), c->Kind(), w, ~0ull, false, 0, 0});
    }
    // Group boxes stay behind the controls they frame.
    for (Item& i : items_)
        if (i.kind == ui::ControlKind::GroupBox) i.widget->lower();
}

// Copies one control's state into its widget, and only when the control's version has moved; a
// model change that leaves the version alone doesn't show. The control pointer must still be
// valid, which is why Sync compares the control lists before it calls this.
void DialogWidget::SyncControl(Item& item) {
    ui::Control& c = *item.control;
    if (c.Version() == item.version) return;
    item.version = c.Version();
    QWidget* w = item.widget;
    ui::WinRect r = c.GetWindowRect();
    if (w->geometry() != QRect(r.left, r.top, r.Width(), r.Height())) w->setGeometry(r.left, r.top, r.Width(), r.Height());
    w->setVisible(c.IsWindowVisible());
    w->setEnabled(c.IsWindowEnabled());
    // A sheet set again re-polishes the widget: only when its colours moved. A new text alone
    // (the run's position and feed texts) builds no sheet at all.
    const ui::COLORREF textColor = c.TextColor(), backColor = c.BackColor();
    // colorsKnown is needed because the stored colours start at 0, which a control may really
    // have; without it such a control would never get its sheet.
    if (!item.colorsKnown || textColor != item.textColor || backColor != item.backColor) {
        item.colorsKnown = true;
        item.textColor = textColor;
        item.backColor = backColor;
        const QString sheet = ColorSheet(textColor, backColor);
        if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
    }
    std::string text = c.GetWindowText();
    // A face is drawn anew only when its bitmap, state or size moved (a run changes the
    // position texts many times a second).
    auto faceChanged = [&](int bitmap, bool disabled, QSize size) {
        // Bitmap 12, enabled, at 40 by 20 gives the key "12/0/40x20". It is stored on the widget,
        // so it disappears with it and a rebuilt widget draws its face again.
        const QString key = QString("%1/%2/%3x%4").arg(bitmap).arg(disabled).arg(size.width()).arg(size.height());
        if (w->property("orvexFace").toString() == key) return false;
        w->setProperty("orvexFace", key);
        return true;
    };
    // The setters below would otherwise send signals such as textChanged, and the model's own
    // state would come back to it as input. The block ends when the function returns.
    const QSignalBlocker block(w);
    switch (item.kind) {
        case ui::ControlKind::Static:
        case ui::ControlKind::Picture: {
            auto* l = static_cast<QLabel*>(w);
            if (c.GetBitmap()) {
                const QSize size(r.Width(), r.Height());
                // An unchanged key alone isn't enough to skip the work: the key is stored even
                // when no picture could be made, so an empty pixmap means another try. If that
                // fails too, the label shows its text.
                if (!faceChanged(c.GetBitmap(), false, size) && !l->pixmap().isNull()) break;
                const QPixmap face = FacePixmap(c.GetBitmap(), false, size);
                if (!face.isNull()) {
                    l->setPixmap(face);
                    break;
                }
            }
            // A text label (the run's position and feed texts) touches no pixmap at all.
            if (const QString shown = NoMnemonic(text); l->text() != shown) l->setText(shown);
            break;
        }
        case ui::ControlKind::Edit:
            if (auto* e = qobject_cast<QLineEdit*>(w)) {
                // setText moves the cursor to the end and clears the undo history. While the user
                // types, the model already holds the same text, so the comparison leaves the edit
                // alone.
                if (e->text() != Q(text)) e->setText(Q(text));
                if (const bool ro = c.Style() & ui::kStyleReadOnly; e->isReadOnly() != ro) e->setReadOnly(ro);
            } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
                if (pe->toPlainText() != Q(text)) {
                    pe->setProperty("syncing", true);
                    pe->setPlainText(Q(text));
                    pe->setProperty("syncing", false);
                }
                if (const bool ro = c.Style() & ui::kStyleReadOnly; pe->isReadOnly() != ro) pe->setReadOnly(ro);
            }
            break;
        case ui::ControlKind::Check:
        case ui::ControlKind::Radio: {
            auto* b = static_cast<QAbstractButton*>(w);
            // A box no wider than its mark shows the mark alone: a picture beside it names it.
            const bool check = item.kind == ui::ControlKind::Check;
            const int mark = w->style()->pixelMetric(check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth) +
                             w->style()->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing
                                                           : QStyle::PM_RadioButtonLabelSpacing);
            // With an indicator of 13 pixels and a spacing of 6, mark is 19, so a box narrower
            // than 27 pixels shows no text.
            const QString shown = r.Width() < mark + 8 ? QString() : Q(text);
            if (b->text() != shown) b->setText(shown);
            b->setChecked(c.GetCheck() != 0);
            break;
        }
        case ui::ControlKind::Button:
        case ui::ControlKind::BitmapButton: {
            auto* b = static_cast<QPushButton*>(w);
            // Leaves 3 pixels on each side for the button's frame. The lower bound matters for
            // tiny buttons: a width of 4 gives 1 instead of -2.
            QSize inner(std::max(1, r.Width() - 6), std::max(1, r.Height() - 6));
            // The enabled state is part of the face, so greying a button draws it anew even when
            // the bitmap and the size are the same.
            if (c.GetBitmap() && !faceChanged(c.GetBitmap(), !c.IsWindowEnabled(), inner) && !b->icon().isNull()) break;
            QPixmap face = c.GetBitmap() ? FacePixmap(c.GetBitmap(), !c.IsWindowEnabled(), inner) : QPixmap();
            if (!face.isNull()) {
                b->setIcon(QIcon(face));
                b->setIconSize(inner);
                b->setText(QString());
            } else {
                if (!b->icon().isNull()) b->setIcon(QIcon());
                // The & marks stay in, since Qt reads them as the button's shortcut; labels and
                // group boxes go through NoMnemonic instead.
                if (b->text() != Q(text)) b->setText(Q(text));
            }
            break;
        }
        case ui::ControlKind::Combo: {
            auto* cb = static_cast<QComboBox*>(w);
            QStringList items;
            for (int i = 0; i < c.GetCount(); ++i) items << Q(c.GetLBText(i));
            QStringList shown;
            for (int i = 0; i < cb->count(); ++i) shown << cb->itemText(i);
            // Refilling resets the selection, so the list is replaced only when an entry differs.
            // The index is set afterwards in either case, and -1 shows no choice.
            if (items != shown) {
                cb->clear();
                cb->addItems(items);
            }
            cb->setCurrentIndex(c.GetCurSel());
            break;
        }
        case ui::ControlKind::Slider: {
            auto* s = static_cast<QSlider*>(w);
            // The limits are put in order first, since Qt expects the smaller one first: 100 to 0
            // becomes 0 to 100. The range has to come before the value, because setValue clamps to
            // it.
            s->setRange(std::min(c.GetRangeMin(), c.GetRangeMax()), std::max(c.GetRangeMin(), c.GetRangeMax()));
            // While the user holds the handle, the model's position must not pull it away.
            if (!s->isSliderDown()) s->setValue(c.GetPos());
            break;
        }
        case ui::ControlKind::GroupBox:
            static_cast<QGroupBox*>(w)->setTitle(NoMnemonic(text));
            break;
        case ui::ControlKind::ListBox: {
            auto* l = static_cast<QListWidget*>(w);
            QStringList items;
            for (int i = 0; i < c.GetCount(); ++i) items << Q(c.GetLBText(i));
            QStringList shown;
            for (int i = 0; i < l->count(); ++i) shown << l->item(i)->text();
            if (items != shown) {
                l->clear();
                l->addItems(items);
            }
            l->setCurrentRow(c.GetCurSel());
            break;
        }
    }
}

// Lists the widgets that aren't hidden with their real geometry and the space their text needs,
// without changing them. The needed size stays 0 where there is no text or where the kind isn't
// measured, such as edits, lists and sliders.
std::vector<LaidControl> DialogWidget::Measure() const {
    std::vector<LaidControl> out;
    for (const Item& i : items_) {
        QWidget* w = i.widget;
        // Asks for the widget's own hidden state; isVisible would be false for every control as
        // long as the dialog itself isn't on screen.
        if (w->isHidden()) continue;
        const QFontMetrics fm(w->font());
        LaidControl l{i.id, static_cast<int>(i.kind), WidgetText(w), QFontInfo(w->font()).family().toStdString(),
               w->x(), w->y(), w->width(), w->height(), 0, 0};
        const QString t = Q(l.text).trimmed().isEmpty() ? QString() : Q(l.text);  // blanks alone show nothing
        switch (i.kind) {
            case ui::ControlKind::Static:
                if (!t.isEmpty() && !qobject_cast<QLabel*>(w)->pixmap().isNull()) break;
                if (!t.isEmpty()) {
                    // Labels wrap: the text needs the lines it breaks into at the label's width.
                    const QRect b = fm.boundingRect(QRect(0, 0, l.w, 1 << 20), Qt::TextWordWrap, t);
                    l.needW = b.width();
                    l.needH = b.height();
                }
                break;
            case ui::ControlKind::Button:
            case ui::ControlKind::BitmapButton:
                if (!t.isEmpty()) {
                    l.needW = fm.horizontalAdvance(t) + 6;
                    l.needH = fm.height() + 2;
                }
                break;
            case ui::ControlKind::Check:
            case ui::ControlKind::Radio: {
                const QStyle* st = w->style();
                const int mark = st->pixelMetric(i.kind == ui::ControlKind::Check ? QStyle::PM_IndicatorWidth
                                                                                   : QStyle::PM_ExclusiveIndicatorWidth) +
                                 st->pixelMetric(i.kind == ui::ControlKind::Check ? QStyle::PM_CheckBoxLabelSpacing
                                                                                   : QStyle::PM_RadioButtonLabelSpacing);
                // A box too narrow for its text was given an empty one by SyncControl, so it asks
                // for no space here.
                l.needW = t.isEmpty() ? 0 : mark + fm.horizontalAdvance(t);
                l.needH = t.isEmpty() ? 0 : fm.height();
                break;
            }
            case ui::ControlKind::GroupBox:
                l.needW = t.isEmpty() ? 0 : fm.horizontalAdvance(t) + 16;
                l.needH = t.isEmpty() ? 0 : fm.height();
                break;
            default:
                break;
        }
        out.push_back(std::move(l));
    }
    return out;
}

// Brings the widgets in line with the model: first the set of controls, then the dialog's colour,
// then each control. The order matters, because SyncControl follows the stored control pointers,
// and they are known to be current only after the comparison or a rebuild. Sync takes no model
// lock itself.
void DialogWidget::Sync(ui::Dialog& dialog) {
    std::vector<ui::Control*> now = dialog.Controls();
    bool same = now.size() == items_.size() && dialog.ControlsGeneration() == generation_;
    generation_ = dialog.ControlsGeneration();
    // Only the addresses are compared; a stored pointer may belong to a control that no longer
    // exists, so it must not be followed yet. Since a new control can get an old one's address,
    // the generation is compared as well.
    for (size_t i = 0; same && i < now.size(); ++i) same = now[i] == items_[i].control;
    if (!same) Build(dialog);
    if (dialog.Version() != dialogVersion_) {
        dialogVersion_ = dialog.Version();
        ui::COLORREF back = dialog.BackColor();
        QPalette pal = palette();
        if (back != ui::CLR_INVALID) pal.setColor(QPalette::Window, QColor(QRgb(0xFF000000u | ui::ToPixel(back))));
        if (pal != palette()) setPalette(pal);  // a palette set again goes down to every control
    }
    for (Item& i : items_) SyncControl(i);
}

}  // namespace qtfront
