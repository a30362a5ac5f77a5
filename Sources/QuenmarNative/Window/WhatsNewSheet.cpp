#include "QuenmarNative/Window/WhatsNewSheet.h"

#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quenmar {

namespace {

namespace C = WorkspaceColor;

// The 6-px accent circle before an item, set on the text's first line. Drawn, not a widget of its
// own, so assistive tools read only the item's text.
class WhatsNewItem final : public QWidget
{
public:
    WhatsNewItem(const QString &text, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(text);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(dot + spacing, 0, 0, 0);
        row->setSpacing(0);
        m_label = (new WorkspaceLabel(text, WorkspaceTextStyle::body, {C::ink}, this))->wrapping();
        m_label->setAccessibleName(text);
        // Text from the top, so the dot beside the first line stays beside it however tall the row.
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(m_label, 1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(C::accent.resolve(workspaceScheme(this)));
        // Centred on the first line of text, as a first-baseline alignment would place it.
        const QFontMetricsF metrics(m_label->font());
        const qreal middle = m_label->geometry().top() + m_label->contentsMargins().top() + metrics.ascent() - metrics.xHeight() / 2;
        painter.drawEllipse(QRectF(0, middle - dot / 2.0, dot, dot));
    }

private:
    static constexpr int dot = 6;
    static constexpr int spacing = 10;
    WorkspaceLabel *m_label = nullptr;
};

} // namespace

WhatsNewView::WhatsNewView(const WhatsNewEntry &entry, std::function<void()> done, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("whatsnew.view"));
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(16);

    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    auto *heading = new WorkspaceLabel(QStringLiteral("What's new in Quenmar %1").arg(entry.version), WorkspaceTextStyle::title2, {C::ink});
    heading->setTextStyle(WorkspaceTextStyle::title2, QFont::DemiBold);
    heading->wrapping();
    heading->setObjectName(QStringLiteral("whatsnew.heading"));
    header->addWidget(heading);
    auto *title = (new WorkspaceLabel(entry.title, WorkspaceTextStyle::callout, {C::secondary}))->wrapping();
    title->setObjectName(QStringLiteral("whatsnew.title"));
    header->addWidget(title);
    column->addLayout(header);

    if (!entry.items.isEmpty()) {
        auto *items = new QVBoxLayout;
        items->setSpacing(10);
        for (const QString &item : entry.items)
            items->addWidget(new WhatsNewItem(item, this));
        column->addLayout(items);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *finish = new WorkspaceButton(QStringLiteral("Done"));
    finish->setObjectName(QStringLiteral("whatsnew.done"));
    finish->setProminent(true);
    finish->setDefault(true);
    connect(finish, &QPushButton::clicked, this, [done = std::move(done)] { done(); });
    buttons->addWidget(finish);
    column->addLayout(buttons);
}

void WhatsNewView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), C::canvas.resolve(workspaceScheme(this)));
}

WhatsNewSheet::WhatsNewSheet(WhatsNewPresenter *presenter, QWidget *window)
    : QDialog(window)
    , m_presenter(presenter)
{
    setObjectName(QStringLiteral("whatsnew.sheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(WhatsNewView::width);
    setWindowTitle(QStringLiteral("What's new in Quenmar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The sheet is a window of its own: it takes the workspace's light or dark palette itself.
    auto follow = [this] { setPalette(WorkspaceAppearance::shared()->palette()); };
    follow();
    connect(WorkspaceAppearance::shared(), &WorkspaceAppearance::changed, this, follow);
    // However the sheet closes, only the entry goes: the version was marked seen when it opened.
    connect(this, &QDialog::finished, this, [this] {
        if (m_presenter)
            m_presenter->clearEntry();
    });
    connect(presenter, &WhatsNewPresenter::entryChanged, this, &WhatsNewSheet::follow);
}

void WhatsNewSheet::follow()
{
    if (!m_presenter || !m_presenter->entry()) {
        if (isVisible())
            hide();
        return;
    }
    build();
    open();
}

void WhatsNewSheet::build()
{
    delete m_view;
    m_view = new WhatsNewView(*m_presenter->entry(), [this] { accept(); }, this);
    layout()->addWidget(m_view);
}

} // namespace quenmar
