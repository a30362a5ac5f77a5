#pragma once

#include <QStringView>

namespace quenmar::Json {

// The number of bytes Writer::string writes for the text, quotes included, counted without
// writing them: a size limit on a large document is checked without building a copy of it.
qsizetype encodedStringLength(QStringView text);

} // namespace quenmar::Json
