#pragma once
// The small types the public JSON interface and the tree behind it share: the kind of a node (the tree
// stores this same enum in each node record) and the status of a parse.

#include <cstdint>

namespace jdsm {

// Missing is what kind queries answer for a path that names nothing; no node ever has it. The builders
// take Null..Object; the underlying type is fixed because they must refuse any other number a caller
// casts in.
enum class JsonValueKind : int32_t {
    Missing = -1,
    Null = 0,
    Real = 1,
    Integer = 2,
    Boolean = 3,
    String = 4,
    Array = 5,
    Object = 6,
};

// What a parse reports, with the error position each status goes with (UTF-16 units from 0). The
// numbers are fixed: callers log and compare them as numbers. -1 is no status.
enum class ParseStatus : int32_t {
    // The text was read; position 0.
    Ok = 0,
    // No document could be made, or the text has no units at all (not even a terminating zero); position 0.
    NoDocument = -2,
    // Memory ran out, a value could not be attached, or the text is too long to count in 32 bits;
    // position where the value began.
    OutOfMemory = -3,
    // "{" or "[" where no value is due, a missing or empty name, a stray character after a quoted name, or
    // a value without a name; position of the offending character.
    Structure = -4,
    // The text ended inside an object or array; position text length + 1.
    Unclosed = -5,
    // No value where one is due: a token that is no number, literal or closed string, "{" after part of a
    // value, or a name without a value; position where the token began, 0 at the top level.
    BadValue = -6,
    // A quote was never closed; position where the pending name, else the value, began.
    OpenQuote = -7,
};

}  // namespace jdsm
