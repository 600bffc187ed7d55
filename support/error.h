#pragma once

// The one exception base of the project.  Each library derives its own
// exception classes from it; every one carries a message for the log or the
// user.

#include <QString>

#include <stdexcept>
#include <string>

namespace orvane {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string &message) : std::runtime_error(message) {}
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    explicit Error(const char *message) : std::runtime_error(message) {}

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace orvane
