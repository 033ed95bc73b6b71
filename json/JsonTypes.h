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

// What a parse reports, each with the error position that goes with it (UTF-16 units from 0). The
// numbers are fixed, as callers log and compare them; -1 is no status. Structure covers "{" or "[" where
// no value is due, a missing or empty name, a stray character after a quoted name and a value without a
// name; BadValue covers a token that is no number, literal or closed string, "{" after part of a value
// and a name without a value.
enum class ParseStatus : int32_t {
    // The text was read. Position 0.
    Ok = 0,
    // No document could be made, or the text has no units at all (not even a terminating zero). Position 0.
    NoDocument = -2,
    // Memory ran out, a value could not be attached, or the text is too long. Position: the value's start.
    OutOfMemory = -3,
    // A container, name or separator where none may stand. Position: the offending character.
    Structure = -4,
    // The text ended inside an object or array. Position: the text's length + 1.
    Unclosed = -5,
    // No value where one is due. Position: where the token began, 0 at the top level.
    BadValue = -6,
    // A quote was never closed. Position: where the pending name, else the value, began.
    OpenQuote = -7,
};

}  // namespace jdsm
