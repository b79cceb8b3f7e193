// The console's settings, and the token it is guarded by: read from its file
// or made at start.

#include "webconsole_p.h"

#include "base/installpaths.h"
#include "base/operator.h"
#include "base/settings.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace korvel {

// Gives the token, or an empty string with the reason in *problem, which must not be null. The
// caller tells failure by *problem, as startWebConsole() does.
QString readTokenFile(const QString& path, QString* problem) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        *problem = QStringLiteral("файл токена %1 не найден").arg(path);
        return QString();
    }
    // Tested before the file is opened, since opening a named pipe could block the start. stat()
    // follows links, so a link to a regular file passes.
    if (!S_ISREG(st.st_mode)) {
        *problem = QStringLiteral("файл токена %1 не является файлом").arg(path);
        return QString();
    }
    // No bit for group or others may be set: 0640 leaves 040 and is refused, while 0600 and 0400
    // leave 0.
    if ((st.st_mode & 077) != 0) {
        *problem = QStringLiteral("файл токена %1 доступен не только владельцу (нужен режим 0600)")
                       .arg(path);
        return QString();
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("файл токена %1 не читается: %2").arg(path, f.errorString());
        return QString();
    }
    // Only the first line counts, up to 4096 bytes, without its line end and outer blanks. An
    // empty first line is an empty token, whatever follows it.
    const QString token = QString::fromUtf8(f.readLine(4096)).trimmed();
    if (token.isEmpty()) {
        *problem = QStringLiteral("файл токена %1 пуст").arg(path);
        return QString();
    }
    const QString weak = tokenWeakness(token);
    if (!weak.isEmpty()) {
        *problem = QStringLiteral("токен в файле %1 слишком слабый: %2").arg(path, weak);
        return QString();
    }
    return token;
}

// Gives an empty string for an acceptable token, else the reason to show. It judges length and
// characters, not how random they are.
QString tokenWeakness(const QString& token) {
    bool hexOnly = true;
    for (const QChar c : token) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return QStringLiteral("допустимы только печатные знаки ASCII без пробелов");
        // The range check above comes first, so isxdigit() gets only values from 0x21 to 0x7e, for
        // which it is defined.
        hexOnly = hexOnly && isxdigit(c.unicode());
    }
    // Padding carries no bits: 16 bytes in base64 are 24 characters ending in ==, which count as
    // 22.
    QString counted = token;
    while (counted.endsWith(QLatin1Char('='))) counted.chop(1);
    // A hexadecimal digit holds 4 bits, so 32 make 128; a base64 character holds 6, so 22 make 132
    // and 21 would fall short with 126.
    const int needed = hexOnly ? 32 : 22;
    if (counted.size() < needed)
        return QStringLiteral(
                   "%1 знаков, нужно не меньше %2 (128 бит: 32 шестнадцатеричные цифры или 22 "
                   "знака base64), например: head -c 32 /dev/urandom | base64")
            .arg(counted.size())
            .arg(needed);
    return QString();
}

// Settings are read first, the switches then override them, and the token is settled last. An
// error goes to *problem while the rest of the config is still returned, so a caller must look at
// both.
WebConfig WebConfig::read(const WebSwitches& switches, bool enabledByDefault, QString* problem) {
    const QString group = QStringLiteral("Web");
    WebConfig c;
    const QString enabled =
        readGroupSetting(group, QStringLiteral("Enabled"),
                         enabledByDefault ? QStringLiteral("True") : QStringLiteral("False"));
    const QString e = enabled.trimmed().toLower();
    c.enabled = e == QLatin1String("true") || e == QLatin1String("1") ||
                e == QLatin1String("yes") || e == QLatin1String("on");
    c.address = readGroupSetting(group, QStringLiteral("Address"), c.address).trimmed();
    bool ok = false;
    const uint port = readGroupSetting(group, QStringLiteral("Port"), QStringLiteral("4401"))
                          .trimmed()
                          .toUInt(&ok);
    // Text that is no number, or one past 65535 such as 70000, leaves the default port in place
    // without an error.
    if (ok && port <= 65535) c.port = quint16(port);
    c.tokenFile = readGroupSetting(group, QStringLiteral("TokenFile"), QString()).trimmed();
    const QString tokenSetting =
        readGroupSetting(group, QStringLiteral("Token"), QString()).trimmed();
    for (const QString& h :
         readGroupSetting(group, QStringLiteral("AllowedHosts"), QString()).split(u','))
        if (!h.trimmed().isEmpty()) c.allowedHosts.append(h.trimmed().toLower());

    // An address given as a switch turns the console on even when the settings turn it off. The
    // port switch is looked at only together with it.
    if (switches.address) {
        c.enabled = true;
        c.address = *switches.address;
        c.port = switches.port.value_or(c.port);
    }
    // Comes after the address switch so that it wins when both are given.
    if (switches.disabled) c.enabled = false;
    // The token itself never stands in the shared settings file: "none" is
    // the one value Token takes.
    if (tokenSetting.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
        // Returns before any file is looked at, so a TokenFile named beside none is neither read
        // nor checked.
        c.tokenless = true;
        c.tokenFile.clear();
        return c;
    }
    if (!tokenSetting.isEmpty()) {
        *problem = QStringLiteral(
            "Web.Token принимает только none (без токена); токен хранится в файле "
            "(Web.TokenFile)");
        return c;
    }
    // An installation's token (the korveld package makes one at install)
    // serves when the settings name none; with neither, the console makes
    // its own at start.
    if (c.tokenFile.isEmpty()) {
        const QString installed = installedSysconfDir() + QStringLiteral("/web-token");
        if (QFileInfo::exists(installed)) c.tokenFile = installed;
    }
    // A token is made only when no file was found or named. A file that is there but fails
    // readTokenFile() leaves *problem set and does not fall back to a new token.
    if (c.tokenFile.isEmpty())
        c.generateToken = true;
    else
        c.token = readTokenFile(c.tokenFile, problem);
    return c;
}

// ---- the console's own token ------------------------------------------------

namespace {

// The folder for the token made at start: systemd's RuntimeDirectory=, else
// the session's runtime folder, else /tmp; a private folder is made inside.
// A parent that others may write without the sticky bit is passed over.
QString runtimeParent() {
    QStringList candidates;
    // systemd separates several runtime folders with colons; the first is taken.
    const QString runtime = qEnvironmentVariable("RUNTIME_DIRECTORY").section(u':', 0, 0);
    if (!runtime.isEmpty()) candidates << runtime;
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) candidates << xdg;
    for (const QString& dir : candidates) {
        struct stat st {};
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Without the sticky bit, whoever may write the parent could rename or replace the folder
        // made inside it. Mode 0777 is passed over, 1777 is accepted.
        if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) continue;
        return dir;
    }
    return QStringLiteral("/tmp");
}

// Writes token to a new file readable by this user alone, in a folder of its
// own; the file's path, or "" with *problem.
QString writePrivateToken(const QByteArray& token, QString* problem) {
    // mkdtemp() replaces the six X in this buffer, so it must be writable, and afterwards it holds
    // the real name. The folder is made for its owner alone.
    QByteArray folder = QFile::encodeName(runtimeParent()) + "/korvel-web-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        *problem = QStringLiteral("не создаётся папка для токена в %1: %2")
                       .arg(runtimeParent(), QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    }
    const QByteArray path = folder + "/token";
    // O_EXCL makes the call fail if the name exists, even as a link. The umask can take bits from
    // the mode given here, so fchmod() below sets it exactly.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const QByteArray line = token + '\n';
    const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, line.constData(), size_t(line.size())) == line.size();
    // Saved at once, because close() and the removal below may change errno before the message is
    // built.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    // The file goes first, as rmdir() removes only an empty folder; a short write ends here too,
    // so no partial token is left behind.
    if (!written) {
        ::unlink(path.constData());
        ::rmdir(folder.constData());
        *problem = QStringLiteral("не записывается файл токена %1: %2")
                       .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
        return QString();
    }
    return QFile::decodeName(path);
}

}  // namespace

bool WebConsole::makeToken() {
    const QByteArray token = randomHex(32);
    QString problem;
    const QString path = writePrivateToken(token, &problem);
    if (path.isEmpty()) {
        // At priority 3 note() also keeps the line as the start error, from which
        // startWebConsole() fills its failure text.
        note(3, QStringLiteral("Веб-консоль не запущена: ") + problem);
        return false;
    }
    m_config.token = QString::fromLatin1(token);
    m_config.tokenFile = path;
    // Kept apart from m_config.tokenFile, which may also name an administrator's file: the
    // destructor removes the file named here, and its folder.
    m_generatedTokenFile = path;
    WriteLog(QStringLiteral("Веб-консоль: токен доступа создан при запуске, он в файле %1 "
                            "(Web.TokenFile и /etc/korvel/web-token не заданы)")
                 .arg(path));
    return true;
}

}  // namespace korvel
