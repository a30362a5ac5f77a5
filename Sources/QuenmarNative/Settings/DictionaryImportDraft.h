#pragma once

#include "QuenmarCore/Settings/PhraseCorrection.h"
#include "QuenmarCore/TextRules/DictionaryImport.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenmar {

// Words pasted, typed or read from a file, reviewed before they join the personal dictionary.
// What `takeAdditions` hands back was reviewed against the dictionary and the account of that
// moment. A generation token makes every edit, paste, format change, cancel or new file choice
// win over a file read that finishes later. Main thread only, except the file read itself.
class DictionaryImportDraft : public QObject
{
    Q_OBJECT
public:
    using Format = Personalization::DictionaryImportFormat;
    using Preview = Personalization::DictionaryImportPreview;
    // Turns a chosen file's path into its text, or throws.
    using Reader = std::function<QCoro::Task<QString>(QString path)>;

    static constexpr qsizetype maximumBytes = Personalization::maximumImportBytes;

    explicit DictionaryImportDraft(QObject *parent = nullptr);

    bool isOpen() const { return m_open; }
    const QString &text() const { return m_text; }
    Format format() const { return m_format; }
    const std::optional<Preview> &preview() const { return m_preview; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }
    const QUuid &generation() const { return m_generation; }
    const std::optional<QUuid> &owner() const { return m_owner; }
    const std::optional<QUuid> &reviewedOwner() const { return m_reviewedOwner; }
    const QList<PhraseCorrection> &baseline() const { return m_baseline; }

    // Only the model opens the draft; only cancel() closes it.
    void open();
    void cancel();
    void changeOwner(const std::optional<QUuid> &owner);
    // Every edit arrives here; so does the current text before a paste, a format change or a file
    // choice, which makes a pending read stale.
    void update(const QString &text);
    // The panel's format picker: keeps the text, clears the preview.
    void chooseFormat(Format format);
    // The clipboard's plain text, when it has some.
    void paste(const std::optional<QString> &clipboardText);
    void review(const QList<PhraseCorrection> &existing);
    // The token the file chooser's answer must carry; none while closed or reading.
    std::optional<QUuid> beginFileSelection();
    QCoro::Task<> load(QString path, QUuid selection, Reader read = &DictionaryImportDraft::readFile);
    // A regular UTF-8 file of at most 128 KB, read off the main thread; FIFOs and devices are
    // refused without waiting on them.
    static QCoro::Task<QString> readFile(QString path);
    // The reviewed words as new entries, closing the draft; none unless the review still holds.
    std::optional<QList<PhraseCorrection>> takeAdditions(const QList<PhraseCorrection> &existing,
                                                         const std::optional<QUuid> &owner);

    static const QString clipboardUnavailable;
    static const QString tooLarge;
    static const QString wrongType;
    static const QString unreadable;
    static const QString dictionaryChanged;

Q_SIGNALS:
    void changed();

private:
    void receive(const QString &text, Format format);
    void setError(QString sentence);

    bool m_open = false;
    QString m_text;
    Format m_format = Format::text;
    std::optional<Preview> m_preview;
    std::optional<QString> m_error;
    bool m_busy = false;
    QUuid m_generation = QUuid::createUuid();
    std::optional<QUuid> m_owner;
    std::optional<QUuid> m_reviewedOwner;
    QList<PhraseCorrection> m_baseline;
};

} // namespace quenmar
