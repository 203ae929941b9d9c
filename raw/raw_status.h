#pragma once
// Process status codes produced while reading a RAF file.

constexpr int status_ok = 0;
constexpr int status_memory = -1;                // an allocation failed
constexpr int status_bad_path = -99;             // no readable file at the path
constexpr int status_open_failed = -1010;        // opening the file failed
constexpr int status_unsupported = -1030;        // malformed or unsupported RAF / camera / raw form
constexpr int status_decoder_no_memory = -9103;  // no work memory for the decoder
constexpr int status_decoder_seek = -9104;       // the compressed strip lies outside the file
constexpr int status_decoder_short_read = -9105; // the compressed strip could not be read whole
constexpr int status_decoder_decode = -9106;     // decoding the compressed strip failed
constexpr int status_decoder_init = -9107;       // the stream header was refused or disagrees with the RAF
constexpr int status_libraw_failed = -9110;      // a LibRaw step failed or its image disagrees
