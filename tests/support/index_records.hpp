// Index records that own their texts, for tests that state a whole index as
// a value: `owned` turns a read Index into them (to compare), and
// `document_of` writes them out as an index document (to read back with
// parse, for tests that need an Index made of given records).
//
//   const Index index = lvkw_test::parsed(OwnedIndex{.name = "I", .categories = {...}});
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sources/reapack_index.hpp"

namespace lvkw_test {

struct OwnedSource {
  std::string url;
  std::vector<std::string> main;  // written as the `main` attribute when not empty
  std::optional<std::string> platform;
  std::optional<std::string> type;
  std::optional<std::string> file;
  std::optional<std::string> hash;
  friend bool operator==(const OwnedSource&, const OwnedSource&) = default;
};

struct OwnedVersion {
  std::string name;
  std::vector<OwnedSource> sources;
  std::optional<std::string> author;
  std::optional<std::string> time;
  std::optional<std::string> changelog;
  friend bool operator==(const OwnedVersion&, const OwnedVersion&) = default;
};

struct OwnedPackage {
  std::string name;
  std::string type;
  std::vector<OwnedVersion> versions;
  std::vector<std::pair<std::string, std::string>> links;  // (rel, href)
  std::optional<std::string> desc;
  friend bool operator==(const OwnedPackage&, const OwnedPackage&) = default;
};

struct OwnedCategory {
  std::string name;
  std::vector<OwnedPackage> packages;
  friend bool operator==(const OwnedCategory&, const OwnedCategory&) = default;
};

struct OwnedIndex {
  std::string name;
  std::vector<OwnedCategory> categories;
  friend bool operator==(const OwnedIndex&, const OwnedIndex&) = default;
};

// The records of a read index, texts copied; "empty: none" texts become
// absent optionals.
OwnedIndex owned(const lvkw_core::sources::reapack_index::Index& index);

// An index document holding exactly these records. Texts are escaped;
// absent optionals and empty `main` lists are left out; an empty url gives
// an empty-element `source`; a link with an empty href gives its text.
std::string document_of(const OwnedIndex& index);

// parse(document_of(index)); fails the running test when it does not parse.
lvkw_core::sources::reapack_index::Index parsed(const OwnedIndex& index);

}  // namespace lvkw_test
