#pragma once
// Lets GoogleTest print Qt's strings as text: a failed comparison of two
// QStrings then reads "25.3" vs "25.4" instead of arrays of 2-byte objects.
// Every Qt test includes this through the test support library.
#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << "QByteArray(\"" << bytes.toStdString() << "\")"; }
