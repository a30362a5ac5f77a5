#pragma once

// What a record's header needs to declare its JSON coding (see JsonCoding.h).
namespace quenmar::Json {
class Value;
class Writer;
struct KeyRule;
} // namespace quenmar::Json
