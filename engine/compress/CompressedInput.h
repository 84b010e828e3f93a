#pragma once
// Reads a backup file as its text, whether it is plain or compressed with gzip or zstd: the kind
// is told by the file's first bytes, never by its name.
#include "engine/compress/Compression.h"
#include "engine/sql/ScriptLexer.h"

#include <string>

namespace quorvane {

// A reader of the file's uncompressed text, for ScriptLexer. Throws std::runtime_error when the
// file cannot be opened; the reader throws std::runtime_error when the file cannot be read or its
// compressed data is broken or cut short. The file stays open as long as a copy of the reader.
ScriptLexer::Source OpenScriptSource(const std::string& path);

// The same, also telling how the file is compressed.
ScriptLexer::Source OpenScriptSource(const std::string& path, Compression& kind);

// The same text, read ahead by up to depth pieces of `piece` bytes on a thread of its own: a
// decompressor then works whenever a core is free, not only when its reader asks.
ScriptLexer::Source ReadingAhead(ScriptLexer::Source source, std::size_t piece, std::size_t depth);

// Up to `limit` bytes from the start of the file's text; empty when it cannot be read.
std::string ReadTextStart(const std::string& path, std::size_t limit);

} // namespace quorvane
