/*
 * Paints a row of the copies list and turns mouse clicks on its buttons into the Pressed signal.
 * PartRect alone decides where a part lies: painting, hit testing and tooltips all ask it, so what
 * is drawn and what reacts stay in the same place. A part the row does not show has an empty
 * rectangle, which is neither painted nor hit. A click takes two events: editorEvent remembers the
 * button and row on the press and emits on a release over the same button, while PaintButtons
 * reads that memory to draw the button sunken.
 */
#include "CopyDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionProgressBar>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace copies {

namespace {

using Action = CopiesModel::Action;
using Part = CopyDelegate::Part;

// Sizes in pixels. sizeHint adds up the same heights that PartRect lays out, so a change to the
// layout in one has to be matched in the other.
constexpr int kMargin = 6;
constexpr int kGap = 4;
constexpr int kBarHeight = 12;
constexpr int kPreviewHeight = 72;
constexpr int kPreviewWidest = 128;
// The bar's resolution: a share done of 0.25 is drawn as 250 of 1000.
constexpr int kSteps = 1000;

QString ButtonText(Part part)
{
    switch (part) {
    case Part::Stop: return QStringLiteral("Parar");
    case Part::Open: return QStringLiteral("Abrir carpeta");
    case Part::Retry: return QStringLiteral("Reintentar");
    case Part::Review: return QStringLiteral("Revisar");
    default: return {};
    }
}

// Has a value for the four button parts alone, and editorEvent uses that as its test of whether a
// part is a button.
std::optional<Action> ActionOf(Part part)
{
    switch (part) {
    case Part::Stop: return Action::Stop;
    case Part::Open: return Action::Open;
    case Part::Retry: return Action::Retry;
    case Part::Review: return Action::Review;
    default: return std::nullopt;
    }
}

// Null for an invalid index, a row past the end, or an index of a model that is not a CopiesModel,
// such as a proxy; callers test for it before they use the copy.
const CopiesModel::Copy* CopyOf(const QModelIndex& index)
{
    const auto* model = qobject_cast<const CopiesModel*>(index.model());
    return model && index.isValid() && index.row() < model->Count() ? &model->At(index.row()) : nullptr;
}

// One width for all buttons, that of the longest label plus room around it, so that the column
// PartRect keeps for them does not depend on which button a row shows.
int ButtonWidth(const QFontMetrics& metrics)
{
    int widest = 0;
    for (const Part part : {Part::Stop, Part::Open, Part::Retry, Part::Review})
        widest = std::max(widest, metrics.horizontalAdvance(ButtonText(part)));
    return widest + 28;
}

int ButtonHeight(const QFontMetrics& metrics)
{
    return metrics.height() + 12;
}

// The inverse of ActionOf; a new button has to be added to both, to ButtonText, and to the lists
// of parts that are looped over.
std::optional<Part> PartOf(Action action)
{
    switch (action) {
    case Action::Stop: return Part::Stop;
    case Action::Open: return Part::Open;
    case Action::Retry: return Part::Retry;
    case Action::Review: return Part::Review;
    }
    return std::nullopt;
}

}  // namespace

// "pre-wrap" keeps the text's own line breaks and runs of spaces, which rich text would otherwise
// fold. Empty text stays empty rather than becoming an empty paragraph.
QString PlainTip(const QString& text)
{
    return text.isEmpty() ? QString() : QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// The first action offered wins, in this order, so stopping is chosen just where neither opening
// nor retrying is offered. Review is never the main action.
std::optional<CopiesModel::Action> MainAction(const CopiesModel::Copy& copy)
{
    for (const Action action : {Action::Open, Action::Retry, Action::Stop}) {
        if (copy.Offers(action))
            return action;
    }
    return std::nullopt;
}

int CopyDelegate::PreviewHeight()
{
    return kPreviewHeight;
}

QSize CopyDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The same for every row: a name, the bar, two lines of status and one for a remark.
    const int line = option.fontMetrics.lineSpacing();
    // With a line spacing of 16 this is 6 + 16 + 4 + 12 + 4 + 48 + 6 = 96, more than the 84 the
    // picture needs with its margins. With a smaller font the picture, or a button at the top
    // above one at the bottom, may decide the height instead.
    const int height = kMargin + line + kGap + kBarHeight + kGap + 3 * line + kMargin;
    return {ButtonWidth(option.fontMetrics) * 3, std::max({height, kPreviewHeight + 2 * kMargin,
                                                           2 * ButtonHeight(option.fontMetrics) + kGap + 2 * kMargin})};
}

// The result is in the same coordinates as `row`. QRect's right() and bottom() are the last pixel
// inside the rectangle, hence the + 1 wherever a neighbour or a width is worked out from them.
QRect CopyDelegate::PartRect(const QRect& row, Part part, const QModelIndex& index, const QFontMetrics& metrics) const
{
    const CopiesModel::Copy* copy = CopyOf(index);
    if (!copy)
        return {};
    const QRect inner = row.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const int buttonWidth = ButtonWidth(metrics), buttonHeight = ButtonHeight(metrics);
    const bool preview = copy->state == CopiesModel::State::Copied && !copy->preview.isNull();
    // The picture's width at a height of 72, held to 128: 640x480 gives 640 * 72 / 480 = 96,
    // 1920x1080 gives exactly 128.
    const int previewWidth =
        preview ? std::min(kPreviewWidest, copy->preview.width() * kPreviewHeight / std::max(1, copy->preview.height())) : 0;
    const int left = inner.left() + (preview ? previewWidth + kMargin : 0);
    // The button column is set aside whether or not a button shows, so the name and bar keep their
    // width as buttons come and go. With inner.right() at 593 and buttons 100 wide, text ends at
    // 487 and the button starts at 494, six pixels between them.
    const int right = inner.right() - buttonWidth - kMargin;
    const int width = std::max(1, right - left + 1);
    const int line = metrics.lineSpacing();
    const QRect name(left, inner.top(), width, line);
    const QRect bar(left, name.bottom() + 1 + kGap, width, kBarHeight);
    switch (part) {
    case Part::Preview:
        return preview ? QRect(inner.left(), inner.top(), previewWidth, std::min(kPreviewHeight, inner.height())) : QRect();
    case Part::Name:
        return name;
    case Part::Bar:
        // A bar of nothing done says nothing; a copy made keeps its full bar.
        return !copy->Finished() || copy->state == CopiesModel::State::Copied ? bar : QRect();
    // With the same numbers "Revisar" covers 388 to 487, so the status gives up a button and a
    // margin and ends at 381.
    case Part::Status:
        // Beside "Revisar", where the row offers it.
        return QRect(left, bar.bottom() + 1 + kGap,
                     copy->Offers(Action::Review) ? std::max(1, width - buttonWidth - kMargin) : width, 3 * line);
    case Part::Stop:
        return copy->Offers(Action::Stop) ? QRect(inner.right() - buttonWidth + 1, inner.top(), buttonWidth, buttonHeight) : QRect();
    // Both use the same corner, which relies on a row offering at most one of the two.
    case Part::Open:
    case Part::Retry:
        return copy->Offers(*ActionOf(part))
                   ? QRect(inner.right() - buttonWidth + 1, inner.bottom() - buttonHeight + 1, buttonWidth, buttonHeight)
                   : QRect();
    case Part::Review:
        return copy->Offers(Action::Review) ? QRect(inner.right() - 2 * buttonWidth - kMargin + 1,
                                                    inner.bottom() - buttonHeight + 1, buttonWidth, buttonHeight)
                                            : QRect();
    }
    return {};
}

// Gives nothing for a point in the margins or gaps. Parts not shown need no test of their own,
// since an empty rectangle contains no point.
std::optional<Part> CopyDelegate::PartAt(const QRect& row, QPoint at, const QModelIndex& index, const QFontMetrics& metrics) const
{
    for (const Part part : {Part::Stop, Part::Open, Part::Retry, Part::Review, Part::Preview, Part::Name, Part::Bar, Part::Status}) {
        if (PartRect(row, part, index, metrics).contains(at))
            return part;
    }
    return std::nullopt;
}

// Takes the row's plain font and makes it bold itself, as paint draws the name in bold and wider
// letters have to be measured as such. Cutting in the middle keeps the start of the name and its
// extension.
QString CopyDelegate::NameAsShown(const QModelIndex& index, int width, const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, width);
}

QStringList CopyDelegate::StatusAsShown(const QModelIndex& index, int width, const QFont& font)
{
    // Wrapped at the row's width, after each "/" of a path too; two lines at most.
    const QString text = Breakable(index.data(CopiesModel::StatusRole).toString());
    QTextLayout layout(text, font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrap);
    layout.beginLayout();
    QStringList lines;
    const QFontMetrics metrics(font);
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's length is read: this is what decides where the
        // line breaks.
        line.setLineWidth(width);
        if (lines.size() == 1) {  // the last line shown takes the rest, cut at its end
            // Line positions count the zero-width spaces that allow a break, so the text is cut
            // out first and they are removed after. A rest that fits the width comes back whole.
            lines << metrics.elidedText(text.mid(line.textStart()).remove(QChar(0x200B)), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).remove(QChar(0x200B));
    }
    layout.endLayout();
    return lines;
}

QString CopyDelegate::TipFor(const QModelIndex& index, Part part)
{
    const CopiesModel::Copy* copy = CopyOf(index);
    if (!copy)
        return {};
    switch (part) {
    case Part::Preview: return QStringLiteral("Un fotograma de la copia, tal como queda");
    case Part::Name: return index.data(Qt::ToolTipRole).toString();
    case Part::Bar: return {};
    // No tip while the copy is still waiting or running.
    case Part::Status: return copy->Finished() ? copy->status : QString();
    case Part::Stop: return QStringLiteral("Para esta copia; no se guarda nada de ella");
    case Part::Open: return QStringLiteral("Muestra la copia en su carpeta");
    case Part::Retry: return QStringLiteral("Vuelve a intentar esta copia");
    case Part::Review: return QStringLiteral("Muestra las caras tapadas para dejar ver una, añadir otra y guardar la copia otra vez (R)");
    }
    return {};
}

void CopyDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const CopiesModel::Copy* copy = CopyOf(index);
    if (!copy)
        return;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    QStyleOptionViewItem background = option;
    // The focus is not shown on the row as a whole; PaintButtons shows it on the main button.
    background.state &= ~QStyle::State_HasFocus;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);
    // A line between rows.
    painter->setPen(option.palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    const bool selected = option.state & QStyle::State_Selected;
    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QFontMetrics& metrics = option.fontMetrics;

    if (const QRect at = PartRect(option.rect, Part::Preview, index, metrics); !at.isEmpty())
        painter->drawImage(at, copy->preview);

    const QRect name = PartRect(option.rect, Part::Name, index, metrics);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(text);
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, NameAsShown(index, name.width(), option.font));
    // PaintStatus sets neither font nor pen before its first lines, so it depends on the plain
    // font put back here and on the text colour set above.
    painter->setFont(option.font);

    if (const QRect at = PartRect(option.rect, Part::Bar, index, metrics); !at.isEmpty())
        PaintBar(painter, at, index.data(CopiesModel::DoneRole).toDouble(), widget, style);
    PaintStatus(painter, option, index, *copy);
    PaintButtons(painter, option, index, *copy, style);
    painter->restore();
}

void CopyDelegate::PaintBar(QPainter* painter, const QRect& at, double done, const QWidget* widget, QStyle* style)
{
    QStyleOptionProgressBar bar;
    bar.initFrom(widget);
    bar.rect = at;
    bar.minimum = 0;
    // A minimum and maximum both of 0 make Qt draw a busy bar; a negative `done` asks for it.
    bar.maximum = done < 0 ? 0 : kSteps;  // busy until the first frames say how far it goes
    bar.progress = done < 0 ? 0 : static_cast<int>(done * kSteps);
    bar.textVisible = false;
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

void CopyDelegate::PaintStatus(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                               const CopiesModel::Copy& copy) const
{
    const QFontMetrics& metrics = option.fontMetrics;
    const QRect status = PartRect(option.rect, Part::Status, index, metrics);
    const int line = metrics.lineSpacing();
    int y = status.top();
    for (const QString& shown : StatusAsShown(index, status.width(), option.font)) {
        painter->drawText(QRect(status.left(), y, status.width(), line), Qt::AlignLeft | Qt::AlignVCenter, shown);
        y += line;
    }
    // The remark has the third line to itself, even when the status takes one line, so it does not
    // shift as the status grows. The pen stays changed afterwards, until paint restores the
    // painter.
    if (!copy.remark.isEmpty()) {
        painter->setPen(option.palette.color(QPalette::Disabled, QPalette::Text));
        painter->drawText(QRect(status.left(), status.top() + 2 * line, status.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(copy.remark, Qt::ElideRight, status.width()));
    }
}

void CopyDelegate::PaintButtons(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                                const CopiesModel::Copy& copy, QStyle* style) const
{
    // The one Return presses is marked on the row that has the keyboard.
    const QWidget* widget = option.widget;
    const QPoint pointer = widget ? widget->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const std::optional<Action> mainAction = MainAction(copy);
    const std::optional<Part> main = mainAction ? PartOf(*mainAction) : std::nullopt;
    for (const Part part : {Part::Stop, Part::Open, Part::Retry, Part::Review}) {
        const QRect at = PartRect(option.rect, part, index, option.fontMetrics);
        if (at.isEmpty())
            continue;
        QStyleOptionButton button;
        button.initFrom(widget);
        button.rect = at;
        button.text = ButtonText(part);
        // initFrom has filled in the state of the whole list, so it is replaced here, and focus
        // and hover are added back below for the one button they concern.
        button.state = QStyle::State_Enabled;
        const bool down = pressed_ == part && pressedRow_ == index && at.contains(pointer);
        button.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        if (at.contains(pointer) && (option.state & QStyle::State_MouseOver))
            button.state |= QStyle::State_MouseOver;
        // With no main action `main` is empty and equals no part, so no button is marked.
        if ((option.state & QStyle::State_HasFocus) && main == part)
            button.state |= QStyle::State_HasFocus;
        style->drawControl(QStyle::CE_PushButton, &button, painter, widget);
    }
}

// Returning true tells the view that the event has been dealt with. Other events, other mouse
// buttons and presses outside a button return false and are left to it.
bool CopyDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                               const QModelIndex& index)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const std::optional<Part> part = PartAt(option.rect, mouse->pos(), index, option.fontMetrics);
    const bool button = part && ActionOf(*part);
    if (type != QEvent::MouseButtonRelease) {
        // A second click of a double click is a click of its own: on a button that has gone (a
        // "Parar" that stopped its copy) it lands on nothing.
        pressed_ = button ? part : std::nullopt;
        // A persistent index follows its row when rows are added or removed between press and
        // release, so the release is compared with the same copy and not just the same row number.
        pressedRow_ = index;
        if (auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget)))
            view->setCurrentIndex(index);
        return button;
    }
    // Both ends of the click must agree. If the copy ends between press and release, "Parar" is
    // gone, PartAt no longer finds it, and nothing is emitted.
    const bool clicked = button && pressed_ == part && pressedRow_ == index;
    // Cleared before the signal, so that whatever the receivers do, a repaint included, finds no
    // button still held down.
    pressed_.reset();
    if (clicked)
        emit Pressed(index.row(), *ActionOf(*part));
    return clicked;
}

bool CopyDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                             const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const std::optional<Part> part = PartAt(option.rect, event->pos(), index, option.fontMetrics);
    const QString tip = part ? TipFor(index, *part) : QString();
    // Hides a tip left over from another part, and still returns true so that the base class does
    // not show its own tip for the row.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // Given the part's rectangle, Qt hides the tip once the pointer leaves that part, so the next
    // part can show its own.
    QToolTip::showText(event->globalPos(), PlainTip(tip), view->viewport(), PartRect(option.rect, *part, index, option.fontMetrics));
    return true;
}

}  // namespace copies
