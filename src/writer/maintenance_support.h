// Pieces the maintenance operations share: their action lines, the writer options taken from
// the operation's settings, the walk's test for a user break, and the replacement of one
// block by a new header (with the old data run copied unchanged).
#pragma once

#include "format/blocks.h"
#include "texts/settings.h"
#include "writer/add_source.h"
#include "writer/archive_writer.h"
#include "writer/writer_internal.h"

#include <memory>
#include <string>
#include <string_view>

namespace maintenance {

// The action line and the test for a user break, as the rest of the writer has them.
using writer_detail::action;
using writer_detail::stop_requested;
// A writer for changing the existing archive `path` under the operation's settings, opened;
// nullptr when opening failed (message shown, error set).
std::unique_ptr<ArchiveWriter> open_existing(const std::string& path, const Settings& s);
// Drops `block` and writes `header` (widened) in its place; a file header is followed by the
// block's old data run, copied unchanged.
bool replace_block(ArchiveWriter& writer, const SourceBlock& block, const BlockHeader& header);
// Opens the writer's existing archive for reading its headers and data runs.
bool open_source(const ArchiveWriter& writer, SourceArchive& source);
// The main header block of the writer's existing archive (nullptr when there is none).
const SourceBlock* main_block(const ArchiveWriter& writer);

} // namespace maintenance
