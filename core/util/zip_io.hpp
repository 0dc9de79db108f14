// minizip's file callbacks bound to our own state (the reader's or the
// writer's), which owns the descriptor and remembers the last OS error.
#pragma once

#include <minizip/ioapi.h>

namespace lvkw_core::util {

// `S` provides static open_file, read_file, write_file, tell_file,
// seek_file, close_file and error_file with minizip's signatures.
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
