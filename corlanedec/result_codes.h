// Inner result codes of the decoder. The exported functions report every
// one of them as CORLANEDEC_STREAM_ERROR.
#pragma once

namespace corlanedec {

enum : int {
    kOk = 0,
    kErrAlignedRead = -1,     // byte read while inside a byte
    kErrMissing = -2,         // state memory/data missing, bad colour-filter type, no decoder state
    kErrMagic = -3,           // header magic number is not 0x4953
    kErrHeaderField = -4,     // a header field breaks its rule
    kErrCodedValue = -5,      // coded error value out of range, or stripe length mismatch
    kErrGolombParameter = -6, // a Golomb parameter above 15 would be needed
    kErrStripeWidth = -7,     // stripe width does not divide for the colour-filter type
    kErrThresholds = -8,      // inconsistent quantisation thresholds
    kErrWorkTooSmall = -9,    // work memory too small
    kErrUnspecified = -10,    // failure without a code of its own
    kErrFailedBefore = -11,   // the work memory holds a decoder that has failed
    kErrReadPastEnd = -12,    // read past the end of the data
};

} // namespace corlanedec
