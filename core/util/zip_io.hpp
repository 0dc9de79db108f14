// minizip's file callbacks bound to our own state (the writer's), which
// owns the descriptor and remembers the last OS error.
#pragma once

#include <minizip/ioapi.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/util/unique_fd.hpp"

namespace lvkw_core::util {

// The descriptor side of a minizip state. `S` derives from ZipFileState<S>
// and adds tell_file, seek_file and the one of read_file and write_file it
// serves; minizip asking the other way gets a bad descriptor.
template <class S>
struct ZipFileState {
  UniqueFd fd;
  std::uint64_t file_pos = 0;  // where the descriptor stands
  int last_errno = 0;

  // Moves the descriptor; a failure is remembered for error_file.
  bool seek_fd(off_t offset, int whence) {
    const off_t pos = ::lseek(fd.get(), offset, whence);
    if (pos < 0) {
      last_errno = errno;
      return false;
    }
    file_pos = static_cast<std::uint64_t>(pos);
    return true;
  }

  static S& of(voidpf stream) { return *static_cast<S*>(stream); }

  static voidpf open_file(voidpf opaque, const void*, int) { return opaque; }
  static uLong read_file(voidpf, voidpf stream, void*, uLong) {
    of(stream).last_errno = EBADF;
    return 0;
  }
  static uLong write_file(voidpf, voidpf stream, const void*, uLong) {
    of(stream).last_errno = EBADF;
    return 0;
  }
  static int close_file(voidpf, voidpf) { return 0; }  // the descriptor is the state's
  static int error_file(voidpf, voidpf stream) { return of(stream).last_errno; }
};

// minizip's callbacks on `state`, passed as the stream to each of them.
template <class S>
zlib_filefunc64_def zip_file_funcs(S* state) {
  zlib_filefunc64_def io{};
  io.zopen64_file = &S::open_file;
  io.zread_file = &S::read_file;
  io.zwrite_file = &S::write_file;
  io.ztell64_file = &S::tell_file;
  io.zseek64_file = &S::seek_file;
  io.zclose_file = &S::close_file;
  io.zerror_file = &S::error_file;
  io.opaque = state;
  return io;
}

}  // namespace lvkw_core::util
