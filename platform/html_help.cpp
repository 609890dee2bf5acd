/*
 * Reads a help bundle file into topics, each with an optional context number, a name, a title and
 * its HTML, and shows them in one viewer window per process. HtmlHelpA parses the file again on
 * every HH_HELP_CONTEXT call, builds and places the viewer on first use, then hands it the new
 * bundle and shows the topic for the context number. The viewer's browser answers every link from
 * the bundle in memory through loadResource. The viewer deletes itself when closed, which empties
 * the guarded pointer, so the next call builds a fresh one with a new handle.
 */
#include "platform/html_help.h"

#include "platform/msg_box.h"
#include "platform/window_placement.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

namespace platform {

namespace {

// The first line, trimmed and with any byte order mark removed, must equal this exactly, or the
// file is refused.
constexpr const char* kBundleMagic = "QUORVANE HELP 1";
constexpr const char* kTitleHeader = "title:";
constexpr const char* kTopicMarker = "@topic";
constexpr const char* kNoContext = "-";
constexpr const char* kViewerTitle = "HTML Help";
constexpr const char* kViewerName = "HtmlHelpViewer";
constexpr const char* kCannotOpen = "Cannot open the file: %1.";
constexpr const char* kPageMissing =
    "<html><body><h2>The page cannot be displayed</h2>"
    "<p>This help file holds no topic for the link or context number asked for.</p>"
    "</body></html>";
constexpr const char* kBack = "&Back";
constexpr const char* kForward = "&Forward";
constexpr const char* kContents = "&Contents";
// A help file is a few pages of text; anything far larger is not one of ours.
constexpr qint64 kMaxBundleBytes = 16 * 1024 * 1024;
// The Contents button shows the topic with this context number; a bundle with none shows the
// missing-page text.
constexpr DWORD_PTR kContentsContext = 1;
// The viewer's size, and the least it takes to open beside the program's windows.
constexpr QSize kViewerSize(640, 480);
constexpr QSize kSmallestViewerSize(400, 300);

// A topic declared with "-" has no context, so byContext never finds it; it is reached only by
// name, through links.
struct Topic {
    std::optional<DWORD_PTR> context;
    QString name;
    QString title;
    QString html;
};

struct Bundle {
    QString title;
    QList<Topic> topics;

    // Linear scans in file order: when two topics share a context number or a name (names compare
    // ignoring case), the first one wins.
    const Topic* byContext(DWORD_PTR context) const {
        for (const Topic& t : topics) {
            if (t.context == context) {
                return &t;
            }
        }
        return nullptr;
    }
    const Topic* byName(const QString& name) const {
        for (const Topic& t : topics) {
            if (t.name.compare(name, Qt::CaseInsensitive) == 0) {
                return &t;
            }
        }
        return nullptr;
    }
};

// "@topic <context or -> <name> <title>"; a header that does not parse starts no topic, and its
// lines are dropped up to the next topic.
std::optional<Topic> parseTopicLine(const QString& line) {
    // Runs of spaces split alike, so the title's spacing collapses: "@topic 12 intro  Getting
    // started" gives context 12, name "intro", title "Getting started". A name is required; the
    // title may be empty. A line such as "@topics x y" starts with the marker but fails here, and
    // so starts skipping.
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 3 || parts[0] != QLatin1String(kTopicMarker)) {
        return std::nullopt;
    }
    Topic topic;
    if (parts[1] != QLatin1String(kNoContext)) {
        bool ok = false;
        const qulonglong number = parts[1].toULongLong(&ok);
        // Context numbers above 32 bits are refused, so a context number always fits 32 bits.
        if (!ok || number > 0xFFFFFFFFu) {
            return std::nullopt;
        }
        topic.context = static_cast<DWORD_PTR>(number);
    }
    topic.name = parts[2];
    topic.title = parts.mid(3).join(QLatin1Char(' '));
    return topic;
}

std::optional<Bundle> readBundle(const QString& path) {
    QFile file(path);
    // The size check refuses large files at once; the bounded read below still refuses one that
    // grew past the limit after the check.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBundleBytes) {
        return std::nullopt;
    }
    const QByteArray bytes = file.read(kMaxBundleBytes + 1);
    if (bytes.size() > kMaxBundleBytes) {
        return std::nullopt;
    }
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r'))) {
            line.chop(1);
        }
    }
    if (!lines.isEmpty() && lines[0].startsWith(QChar(0xFEFF))) {
        lines[0].remove(0, 1);
    }
    if (lines.isEmpty() || lines[0].trimmed() != QLatin1String(kBundleMagic)) {
        return std::nullopt;
    }
    Bundle bundle;
    Topic* current = nullptr;
    bool skipping = false;
    // Header lines count only before the first topic. Once a topic starts, every other line is its
    // HTML; after a marker that fails to parse, lines are dropped up to the next marker. current
    // is taken again after each append because appending may move the earlier topics.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.startsWith(QLatin1String(kTopicMarker))) {
            const std::optional<Topic> topic = parseTopicLine(line);
            skipping = !topic.has_value();
            current = nullptr;
            if (topic) {
                bundle.topics.append(*topic);
                current = &bundle.topics.last();
            }
        } else if (current) {
            // The newline taken off by the split is put back, so the HTML keeps the file's line
            // breaks.
            current->html += line + QLatin1Char('\n');
        } else if (!skipping && line.startsWith(QLatin1String(kTitleHeader), Qt::CaseInsensitive)) {
            // "Title:  Help" gives "Help": the prefix matches ignoring case and is cut by its
            // length. A later title line replaces an earlier one.
            bundle.title = line.mid(qsizetype(qstrlen(kTitleHeader))).trimmed();
        }
    }
    return bundle;
}

// Serves the pages from the bundle, so links between topics work and nothing is read from disk.
class HelpBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

    Bundle bundle;

    // Only HTML pages come from the bundle; any other resource gets an empty answer. An unknown
    // name shows the missing-page text.
    QVariant loadResource(int type, const QUrl& name) override {
        if (type != QTextDocument::HtmlResource) {
            return QVariant();
        }
        const Topic* topic = bundle.byName(name.path());
        return topic ? topic->html : QString::fromLatin1(kPageMissing);
    }
};

class HelpViewer : public QWidget {
public:
    explicit HelpViewer(HWND handle) : handle_(handle) {
        setObjectName(QLatin1String(kViewerName));
        // Closing frees the viewer, and the QPointer in viewer() becomes null with it.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* buttons = new QHBoxLayout;
        auto* back = new QPushButton(QLatin1String(kBack));
        auto* forward = new QPushButton(QLatin1String(kForward));
        auto* contents = new QPushButton(QLatin1String(kContents));
        buttons->addWidget(back);
        buttons->addWidget(forward);
        buttons->addWidget(contents);
        buttons->addStretch();
        browser_ = new HelpBrowser;
        browser_->setOpenExternalLinks(false);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(buttons);
        layout->addWidget(browser_);
        resize(kViewerSize);
        connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
        connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
        // Back and Forward follow the browser's history and stay disabled until it reports an
        // entry.
        connect(browser_, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
        connect(browser_, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
        connect(contents, &QPushButton::clicked, this, [this] { showContext(kContentsContext); });
        back->setEnabled(false);
        forward->setEnabled(false);
    }

    HWND handle() const { return handle_; }
    QTextBrowser* browser() const { return browser_; }

    // History is cleared only when another file comes, so opening the same file again keeps Back
    // working across calls. The bundle is replaced each time, so edits to the file show.
    void setBundle(const QString& path, Bundle bundle) {
        if (path != path_) {
            browser_->clearHistory();
        }
        path_ = path;
        browser_->bundle = std::move(bundle);
        setWindowTitle(browser_->bundle.title.isEmpty() ? QLatin1String(kViewerTitle)
                                                        : browser_->bundle.title);
    }

    void showContext(DWORD_PTR context) {
        if (const Topic* topic = browser_->bundle.byContext(context)) {
            browser_->setSource(QUrl(topic->name), QTextDocument::HtmlResource);
        } else {
            browser_->setHtml(QLatin1String(kPageMissing));
        }
    }

private:
    HWND handle_;
    QString path_;
    HelpBrowser* browser_ = nullptr;
};

// Beside the program's windows, hiding none of them where the screen has room, so that the help
// is read alongside the window it explains. Only as it opens: after that it stays where the user
// puts it.
void placeBesideTheProgram(QWidget* viewer) {
    const QMargins margins = ExpectedFrameMargins();
    const QRect frame = Beside(ShownWindowFrames(viewer), kViewerSize.grownBy(margins),
                               kSmallestViewerSize.grownBy(margins),
                               AvailableScreenArea(QApplication::activeWindow()));
    PlaceFrame(viewer, frame, margins);
}

QPointer<HelpViewer>& viewer() {
    static QPointer<HelpViewer> v;
    return v;
}

// Handles of their own, well away from the window layer's small numbers.
HWND nextHandle() {
    static HWND next = 0x48480000;
    return ++next;
}

} // namespace

HWND HtmlHelpA(HWND owner, const char* file, uint32_t command, DWORD_PTR data) {
    Q_UNUSED(owner);
    // Answers 0 whether or not a viewer was open.
    if (command == HH_CLOSE_ALL) {
        if (viewer()) {
            viewer()->close();
        }
        return 0;
    }
    if (command != HH_HELP_CONTEXT || file == nullptr || *file == '\0') {
        return 0;
    }
    const QString path = QString::fromLocal8Bit(file);
    // Read before the viewer is touched, so an unreadable file leaves an open viewer on its
    // earlier page.
    std::optional<Bundle> bundle = readBundle(path);
    if (!bundle) {
        MsgBox(QString::fromLatin1(kCannotOpen).arg(path), vbExclamation,
               QLatin1String(kViewerTitle));
        return 0;
    }
    // Placed only as it is created; a viewer already open stays where it is.
    if (!viewer()) {
        viewer() = new HelpViewer(nextHandle());
        placeBesideTheProgram(viewer());
    }
    viewer()->setBundle(path, std::move(*bundle));
    viewer()->showContext(data);
    viewer()->show();
    viewer()->raise();
    viewer()->activateWindow();
    // The handle stays the same for the viewer's whole life, however many topics it opens.
    return viewer()->handle();
}

QWidget* HtmlHelpViewer() {
    return viewer().data();
}

QString HtmlHelpViewerText() {
    return viewer() ? viewer()->browser()->toPlainText() : QString();
}

} // namespace platform
