// The run records of one installation: writing a run's journal, listing
// every journal newest first, and pruning the backup folders of older runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/model.hpp"
#include "core/plan/journal.hpp"

namespace lvkw_core::exec {

// <resource folder>/LV-Kestrelwarden/journal/<journal.id>.json, written whole
// (pretty JSON) through write_atomic; the run's record log, if one is left,
// goes after it. Other "invalid run id: {}" when the id is not a run id: no
// journal is written under any other name.
Result<void> write_journal(const std::filesystem::path& resource_dir, const plan::Journal& journal);

// The journal of run `id` as it stands: "<id>.json" with the record log of a
// run that did not end folded in (see journal_log.hpp); trusted. Fails when
// either does not read, or the file holds another run's id.
Result<plan::Journal> read_journal(const std::filesystem::path& resource_dir, std::string_view id);

// Every file of the journal folder that reads as a journal, whatever its
// name, newest first (ids in descending byte order; equal ids keep the
// listing's order). A journal is `trusted` when its id is a run id and its
// file is named "<id>.json"; nothing else may be undone or rewritten. A
// trusted journal comes with the record log of a run that did not end folded
// in. Never fails: what cannot be read (the log included) is left out.
std::vector<plan::Journal> list_journals(const model::Install& install);

// The one journal of a listing (newest first) that may be undone: the first
// trusted journal that is neither undone nor pruned and lists a step. A
// pruned journal that was not undone ends the search: its change stands for
// good, so nothing older may be undone across it. Null when there is none.
// Undo and the journal views both decide by this.
const plan::Journal* undoable_journal(const std::vector<plan::Journal>& newest_first);

// Deletes the backup folders of <app folder>/backup but the first `keep`
// names in descending byte order and `current`. Only folders named like a
// run id take part: anything else there (a link, a file, a folder of another
// name) is never counted or touched. Before a folder goes, the journal of
// its run is marked backup_pruned, when it is a trusted journal
// ("<name>.json", the journal's id); a folder whose mark cannot be written
// stays. The backup root is reached without following a link (a linked root
// or application folder: Io, ELOOP, nothing deleted) and folders are deleted
// from its descriptor, links inside never followed. The first folder that
// cannot be deleted ends the call with Io; the rest stay.
Result<void> prune_backups(const std::filesystem::path& application_dir, std::string_view current, std::uint32_t keep);

}  // namespace lvkw_core::exec
