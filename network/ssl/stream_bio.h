#pragma once
// OpenSSL I/O objects (BIOs) over our own streams, so that the library can read PEM text
// through the file layer and speak over a stream socket.
//
//   "ri_file"        type 0x402; reads lines only (the PEM reader's way of reading): each
//                    call reads ahead, keeps one line and moves the file's position back
//                    to the start of the next, so the file must be seekable
//   "stream_socket"  type 0x505; reads (what has arrived, at least one byte, 0 at the end
//                    of the stream) and writes (all bytes, or -1); flush, reset and
//                    duplicate succeed; the close flag is kept but closes nothing
//
// A BIO does not own its stream, which must outlive it. The method tables are made once
// per process and shared; each BIO serves one stream, on one thread at a time.
#include "common/file_object.h"
#include "network/ssl/openssl_objects.h"
#include "network/stream_socket.h"

namespace Network {

// A new "ri_file" BIO over `file`, marked initialised; null when the library cannot make one.
BioPtr CreateFileBio(ro_file& file);

// A new "stream_socket" BIO over `stream`, marked initialised, with its number 0 and its
// close flag 0; null when the library cannot make one.
BioPtr CreateSocketBio(StreamSocket& stream);

}  // namespace Network
