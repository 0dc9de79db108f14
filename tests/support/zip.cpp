#include "tests/support/zip.hpp"

#include <minizip/zip.h>

#include <gtest/gtest.h>

namespace lvkw_test {

std::filesystem::path make_zip(const std::filesystem::path& file, const std::vector<ZipItem>& items) {
  zipFile zf = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zf, nullptr);
  for (const ZipItem& item : items) {
    zip_fileinfo info{};
    EXPECT_EQ(zipOpenNewFileInZip64(zf, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    item.deflate ? Z_DEFLATED : 0, item.deflate ? Z_DEFAULT_COMPRESSION : 0, 0),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(zf, item.data.data(), static_cast<unsigned>(item.data.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zf, nullptr), ZIP_OK);
  return file;
}

}  // namespace lvkw_test
