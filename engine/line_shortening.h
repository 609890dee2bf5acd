#pragma once

#include <QString>

// A line of up to kLineMax characters is kept whole, in the list and in the log file alike. Of
// a longer one (a client's name can fill a datagram) the first kLineHead and the last kLineTail
// characters are kept, with a mark in between that says how many were left out; a \xHH escape
// or a character beyond 16 bits is never cut in two.
inline constexpr qsizetype kLineMax = 640;
inline constexpr qsizetype kLineHead = 256;
inline constexpr qsizetype kLineTail = 320;
QString ShortenedLine(const QString& line);
