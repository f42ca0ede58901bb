#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace platform {

// The failure type of every unit of ours: an exception that carries a message text for the user.
// Units derive their own kinds from it where a caller must tell them apart.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The message of any exception: ours carry a text for the user, others their what().
inline QString messageOf(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Exception*>(&error))
        return known->message();
    return QString::fromLocal8Bit(error.what());
}

} // namespace platform
