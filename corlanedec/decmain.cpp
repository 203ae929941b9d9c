// The four exported functions of the library.
#include <stddef.h>
#include <string.h>

#include "corlanedec/CorlaneDec_API.h"
#include "corlanedec/dec_api.h"

using namespace corlanedec;

static_assert(CORLANEDEC_WORK_SIZE == kWorkSize);
static_assert(sizeof(DecoderStatus) + sizeof(DecoderState) + 18504 <= kWorkSize,
              "status block, decoder state and the largest line buffers must fit the work memory");

namespace {

// The work memory holds records with pointers: it must be aligned for them.
bool work_usable(const CorlaneDecParam* param)
{
    return param->workMemory != nullptr && param->workSize >= kWorkSize &&
           reinterpret_cast<uintptr_t>(param->workMemory) % alignof(DecoderStatus) == 0;
}

DecoderStatus* status_of(const CorlaneDecParam* param)
{
    return static_cast<DecoderStatus*>(param->workMemory);
}

} // namespace

extern "C" {

CORLANEDEC_EXPORT int CorlaneDecInit(CorlaneDecInfo* info, CorlaneDecParam* param)
{
    if (info == nullptr || param == nullptr || param->data == nullptr || !work_usable(param))
        return CORLANEDEC_BAD_ARGUMENTS;
    DecoderStatus* status = status_of(param);
    uint8_t* state = static_cast<uint8_t*>(param->workMemory) + sizeof(DecoderStatus);
    const int rc =
        InitDec(status, 0, param->data, param->dataSize, state, uint32_t(param->workSize - sizeof(DecoderStatus)));
    if (rc != kOk)
        return CORLANEDEC_STREAM_ERROR;
    info->bitsPerSample = status->bitsPerSample;
    info->cfaType = status->cfaType;
    info->width = status->width;
    info->height = status->height;
    return CORLANEDEC_OK;
}

CORLANEDEC_EXPORT int CorlaneDecode(CorlaneDecParam* param)
{
    if (param == nullptr || param->data == nullptr || param->output == nullptr || !work_usable(param))
        return CORLANEDEC_BAD_ARGUMENTS;
    DecoderStatus* status = status_of(param);
    // Only a decoder set up by a successful CorlaneDecInit in this very work
    // memory may run: after a failed initialisation or CorlaneDecFinish
    // there is nothing to decode, and that is an error, not a success.
    const uint8_t* expected = static_cast<const uint8_t*>(param->workMemory) + sizeof(DecoderStatus);
    if (status->state != reinterpret_cast<const DecoderState*>(expected) || status->state->status != status)
        return CORLANEDEC_STREAM_ERROR;

    const int count = status->stripeCount;
    if (CUDecoder(status, 0, param->output) != kOk)
        return CORLANEDEC_STREAM_ERROR;
    for (int n = 1;; ++n) {
        if (param->progress != nullptr && param->progress(param->userData, uint8_t(n), uint8_t(count)) != 0)
            return CORLANEDEC_ABORTED;
        if (n >= count)
            return CORLANEDEC_OK;
        if (CUDecoder(status, n, param->output) != kOk)
            return CORLANEDEC_STREAM_ERROR;
    }
}

CORLANEDEC_EXPORT int CorlaneDecFinish(CorlaneDecParam* param)
{
    if (param == nullptr || param->workMemory == nullptr)
        return CORLANEDEC_BAD_ARGUMENTS;
    memset(param->workMemory, 0, param->workSize);
    return CORLANEDEC_OK;
}

CORLANEDEC_EXPORT int CorlaneGetVersion(void)
{
    return 17031001;
}

} // extern "C"
