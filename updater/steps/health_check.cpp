/*
 * Splits a configured command line into words, runs it as a child process with a time limit and
 * turns the way it ended into a result with a German failure text. The settings read from the
 * INSTALL section are the one thing that passes from loading to running. On the way through, the
 * words decide whether there is anything to run, the effective user decides under which account
 * and environment it runs, and the output is gathered while the process is waited for. A failed
 * start is caught and looks to the caller like a failed check.
 */
#include "updater/steps/health_check.h"

#include "platform/ini_file.h"
#include "platform/root_environment.h"
#include "platform/spawner.h"
#include "platform/system_info.h"
#include "updater/catalogue/file_names.h"
#include "updater/catalogue/updater_folders.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace updater {

namespace {

// Where a check run for root looks for its program, and the PATH it gets: root's own.
constexpr const char* kRootPath = platform::kRootSearchPath;
// Takes the place of a configured or passed time of zero or less, so that the wait has an end.
// HealthCheckSettings writes its own 60 separately; keep the two equal.
constexpr int kDefaultTimeoutSeconds = 60;
constexpr qsizetype kOutputLimit = 64 * 1024;

// The words of `command` as a POSIX shell reads them, without anything a shell would expand: blanks
// separate words; '...' keeps everything as it is; "..." keeps everything but \$ \` \" \\ and
// \<newline>; a backslash outside quotes keeps the next character (\<newline> joins lines). No value
// when a quote is not closed or the line ends in a backslash.
std::optional<QStringList> shellWords(const QString& command)
{
    QStringList words;
    QString word;
    // Kept apart from word being empty, because quotes with nothing between them make a word too:
    // a '' b gives three words, the middle one empty.
    bool inWord = false;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words.push_back(std::exchange(word, QString()));
            inWord = false;
            continue;
        }
        // Stepping i first shows a lone backslash at the end as i == size. A joined newline leaves
        // inWord alone, so one standing between two blanks makes no word.
        if (c == u'\\') {
            if (++i == command.size())
                return std::nullopt;
            if (command[i] != u'\n') {
                word += command[i];
                inWord = true;
            }
            continue;
        }
        inWord = true;
        if (c == u'\'') {
            // For 'ab' at i = 0 the closing quote is at end = 3, mid(1, 2) gives ab, and i = 3
            // lets the outer loop go on behind the quote.
            const qsizetype end = command.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += command.mid(i + 1, end - i - 1);
            i = end;
            continue;
        }
        if (c == u'"') {
            // Moves the same i and leaves it on the closing quote, so text right behind the quote
            // joins the same word: "a b"c is one word.
            for (++i;; ++i) {
                if (i == command.size())
                    return std::nullopt;
                const QChar q = command[i];
                if (q == u'"')
                    break;
                // Before any other character the backslash itself stays: "\x" keeps both
                // characters, "\$" just the dollar sign.
                if (q == u'\\' && i + 1 < command.size()) {
                    const QChar next = command[i + 1];
                    if (next == u'$' || next == u'`' || next == u'"' || next == u'\\' || next == u'\n') {
                        ++i;
                        if (next != u'\n')
                            word += next;
                        continue;
                    }
                }
                word += q;
            }
            continue;
        }
        word += c;
    }
    // The last word has no blank behind it. An empty command gives an empty list, which is a value
    // and not an error.
    if (inWord)
        words.push_back(word);
    return words;
}

QString quoted(const QString& command)
{
    return u'„' + command + u'“';
}

QString startFailure(const QString& command, int error)
{
    return QStringLiteral("%1 ließ sich nicht starten: %2").arg(quoted(command), platform::systemErrorText(error));
}

// Dative forms, to follow "innerhalb von" in the timeout message.
QString secondsText(int seconds)
{
    return seconds == 1 ? QStringLiteral("einer Sekunde") : QStringLiteral("%1 Sekunden").arg(seconds);
}

// The user for the check as root; a German failure text in `failure` when there is none to be had.
std::optional<platform::UserAccount> checkUser(const QString& user, QString& failure)
{
    // The uid decides and not the name, so an account with another name but uid 0 is refused as
    // well.
    std::optional<platform::UserAccount> account = platform::findUserAccount(user);
    if (!account)
        failure = QStringLiteral("Der Benutzer %1 für die Prüfung nach dem Update ist unbekannt").arg(user);
    else if (account->identity.uid == 0)
        failure = QStringLiteral("Der Benutzer %1 für die Prüfung nach dem Update darf nicht root sein").arg(user);
    else
        return account;
    return std::nullopt;
}

// Keeps the end of what the check writes: at most kOutputLimit bytes, trimmed in large steps.
class OutputTail
{
public:
    void append(const char* data, qsizetype size)
    {
        // Cutting only above 128 KiB, and then down to 64 KiB, moves the kept bytes once in a
        // while instead of at each read of a talkative check.
        m_bytes.append(data, size);
        if (m_bytes.size() > 2 * kOutputLimit)
            m_bytes.remove(0, m_bytes.size() - kOutputLimit);
    }

    QString text() const
    {
        QByteArray tail = m_bytes.size() > kOutputLimit ? m_bytes.right(kOutputLimit) : m_bytes;
        if (m_bytes.size() > kOutputLimit) {
            // The cut may have fallen into a character: its remaining bytes are dropped.
            qsizetype start = 0;
            // A UTF-8 character has at most three continuation bytes (10xxxxxx), so no more than
            // three are dropped.
            while (start < 3 && start < tail.size() && (quint8(tail[start]) & 0xC0) == 0x80)
                ++start;
            tail.remove(0, start);
        }
        return QString::fromUtf8(tail);
    }

private:
    // Raw bytes, decoded in text() alone, since a read may end in the middle of a character.
    QByteArray m_bytes;
};

} // namespace

HealthCheckSettings loadHealthCheckSettings(const QString& updaterFolder)
{
    const platform::IniFile conf(withTrailingSeparator(updaterFolder) + QString::fromUtf16(names::kServerConf));
    constexpr char16_t kSection[] = u"INSTALL";
    HealthCheckSettings settings;
    settings.command = conf.readString(kSection, u"HEALTH_CHECK", QString()).trimmed();
    // The default passed here is for a missing key, the next line for zero and negative numbers:
    // -5 gives 60.
    const qint32 timeout = conf.readInteger(kSection, u"HEALTH_TIMEOUT", kDefaultTimeoutSeconds);
    settings.timeoutSeconds = timeout > 0 ? timeout : kDefaultTimeoutSeconds;
    // settings.user still holds its default here, so a missing key and a blank one both end at
    // nobody.
    const QString user = conf.readString(kSection, u"HEALTH_USER", settings.user).trimmed();
    if (!user.isEmpty())
        settings.user = user;
    return settings;
}

// Returns early wherever there is no exit code to judge. passed starts as false and is set by an
// empty command or by exit code 0 alone, so a path that forgets it counts as a failure.
HealthCheckResult runHealthCheck(const HealthCheckSettings& settings, const QString& workingFolder)
{
    HealthCheckResult result;
    const QString command = settings.command.trimmed();
    const std::optional<QStringList> split = shellWords(command);
    if (!split) {
        result.failure = QStringLiteral("%1 ließ sich nicht starten: Ein Anführungszeichen ist nicht geschlossen "
                                        "oder die Zeile endet mit einem \\")
                             .arg(quoted(command));
        return result;
    }
    const QStringList& words = *split;
    if (words.isEmpty()) {
        result.passed = true;
        return result;
    }
    const int timeoutSeconds = settings.timeoutSeconds > 0 ? settings.timeoutSeconds : kDefaultTimeoutSeconds;

    platform::SpawnOptions options;
    options.folder = workingFolder;
    options.input = platform::StandardStream::null();
    options.output = platform::StandardStream::pipe();
    options.error = platform::StandardStream::toOutput();
    options.grouping = platform::Grouping::Session;
    options.timeLimit = std::chrono::seconds(timeoutSeconds);
    options.killGroupAtEnd = true;
    if (::geteuid() == 0) {
        const QString user = settings.user.trimmed().isEmpty() ? QStringLiteral("nobody") : settings.user.trimmed();
        // checkUser writes into result.failure, so the early return already carries the reason.
        const std::optional<platform::UserAccount> account = checkUser(user, result.failure);
        if (!account)
            return result;
        const QByteArray name = QFile::encodeName(account->identity.name);
        options.identity = account->identity;
        options.searchPath = QByteArray(kRootPath);
        options.environment = std::vector<QByteArray>{QByteArray("PATH=") + kRootPath, "HOME=" + account->home,
                                                      "USER=" + name, "LOGNAME=" + name, "LANG=C.UTF-8"};
    } else {
        // qgetenv gives a null array for an unset variable but an empty one for a PATH set to
        // nothing; the fallback is for the unset case.
        options.searchPath = qgetenv("PATH");
        if (options.searchPath->isNull())
            options.searchPath = QByteArray(kRootPath);
    }

    OutputTail output;
    platform::ProcessEnd end;
    // The output is taken while the check runs, so a full pipe does not stall it. output and end
    // stand outside the try because they are read after it.
    try {
        platform::Process check = platform::spawn(words, options);
        end = check.wait([&output](int, QByteArrayView bytes) { output.append(bytes.data(), bytes.size()); });
    } catch (const platform::SpawnError& failure) {
        switch (failure.step()) {
        case platform::SpawnError::Step::Identity:
            result.failure = QStringLiteral("%1 ließ sich nicht als Benutzer %2 starten: %3")
                                 .arg(quoted(command), options.identity ? options.identity->name : QString(),
                                      platform::systemErrorText(failure.error()));
            break;
        case platform::SpawnError::Step::Folder:
            result.failure = QStringLiteral("%1 ließ sich nicht im Ordner %2 starten: %3")
                                 .arg(quoted(command), workingFolder, platform::systemErrorText(failure.error()));
            break;
        case platform::SpawnError::Step::Start:
        case platform::SpawnError::Step::Exec:
            result.failure = startFailure(command, failure.error());
            break;
        }
        return result;
    }
    // Set before the verdict, so that a failed or timed-out check hands over its output too.
    result.output = output.text();

    // Asked before the status: a check killed at the time limit would otherwise be reported as
    // ended by a signal.
    if (end.timedOut) {
        result.failure = QStringLiteral("%1 antwortete nicht innerhalb von %2 und wurde beendet")
                             .arg(quoted(command), secondsText(timeoutSeconds));
        return result;
    }
    const int status = end.status;
    // The W macros mean something for a known status only, so this comes before them.
    if (!end.known()) {
        result.failure = QStringLiteral("%1 endete, ohne dass sich sein Ergebnis feststellen ließ").arg(quoted(command));
    } else if (WIFEXITED(status)) {
        result.passed = WEXITSTATUS(status) == 0;
        if (!result.passed)
            result.failure =
                QStringLiteral("%1 endete mit dem Rückgabewert %2").arg(quoted(command)).arg(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        result.failure =
            QStringLiteral("%1 wurde durch das Signal %2 beendet").arg(quoted(command)).arg(WTERMSIG(status));
    } else {
        result.failure = QStringLiteral("%1 endete, ohne dass sich sein Ergebnis feststellen ließ").arg(quoted(command));
    }
    return result;
}

} // namespace updater
