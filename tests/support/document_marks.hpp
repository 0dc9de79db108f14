// Marks in a served document that stand for facts about a file of the world,
// so that an index or a checksum page can name a download without a copy of
// its digest to keep in step:
//
//   {{sha256:files/a.lua}}  the file's SHA-256, lower-case hexadecimal
//   {{size:files/a.lua}}    its size in bytes
//
// Paths are relative to `base` (absolute ones stand as they are), `${NAME}`
// expanded (tests/support/env_names.hpp). A mark
// without its "}}" and a file that cannot be read are errors naming them;
// any other "{{" stays as it is, so binary files pass unchanged.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lvkw_test {

std::expected<std::string, std::string> fill_document_marks(std::string text, const std::filesystem::path& base);

}  // namespace lvkw_test
