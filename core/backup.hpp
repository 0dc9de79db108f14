// Backups of REAPER resource folders: ZIP archives with a manifest inside
// (records, names, manifest), the checksum register (register), listing and
// deletion (listing), making them (scan, create) and restoring them
// (restore, restore_copy, restore_entries).
#pragma once

#include "core/backup/create.hpp"
#include "core/backup/listing.hpp"
#include "core/backup/manifest.hpp"
#include "core/backup/names.hpp"
#include "core/backup/records.hpp"
#include "core/backup/register.hpp"
#include "core/backup/restore.hpp"
#include "core/backup/restore_copy.hpp"
#include "core/backup/restore_entries.hpp"
#include "core/backup/scan.hpp"
