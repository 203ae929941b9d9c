/*
 * Sizes one stripe's colour lines, lays them out in one buffer and moves each decoded line group
 * into the mosaic. SetLineParameters must run before GetImageWorkSize and AllocLineBuffer;
 * ResetImageWorkALL starts a stripe and GetImageWorkData ends each line group.
 */
#include "corlanedec/line_work.h"

#include <string.h>

#include "corlanedec/result_codes.h"

namespace corlanedec {

namespace {

// Must equal the filter codes in dec_api.h.
constexpr int kCfaBayer = 0;
constexpr int kCfaXtrans = 16;

// A 768-wide X-Trans stripe gives 512 samples per line of each colour; other widths must divide
// exactly.
int two_thirds(int w)
{
    return w % 3 == 0 ? 2 * w / 3 : kErrStripeWidth;
}
int half(int w)
{
    return w % 2 == 0 ? w / 2 : kErrStripeWidth;
}

// Samples of one line with its two guards.
uint32_t line_span(int width)
{
    return uint32_t(width) + 2;
}

// Starts one sample early so both guards are cleared, or copied, with the line.
void zero_lines(uint16_t* const* lines, int first, int last, int width)
{
    for (int i = first; i <= last; ++i)
        memset(lines[i] - 1, 0, line_span(width) * sizeof(uint16_t));
}

void copy_line(uint16_t* const* lines, int to, int from, int width)
{
    memcpy(lines[to] - 1, lines[from] - 1, line_span(width) * sizeof(uint16_t));
}

// Line i takes as guards the first and last samples of line i - 1, which must already be filled.
void extend(uint16_t* const* lines, int first, int last, int width)
{
    for (int i = first; i <= last; ++i) {
        lines[i][-1] = lines[i - 1][0];
        lines[i][width] = lines[i - 1][width - 1];
    }
}

} // namespace

int getRwidth_forXtrans(int w)
{
    return two_thirds(w);
}
int getGwidth_forXtrans(int w)
{
    return two_thirds(w);
}
int getBwidth_forXtrans(int w)
{
    return two_thirds(w);
}
int getRwidth_forBayer(int w)
{
    return half(w);
}
int getGwidth_forBayer(int w)
{
    return half(w);
}
int getBwidth_forBayer(int w)
{
    return half(w);
}

int SetLineParameters(ImageWork* work, int stripeWidth, int cfaType)
{
    int r, g, b;
    if (cfaType == kCfaXtrans) {
        r = getRwidth_forXtrans(stripeWidth);
        g = getGwidth_forXtrans(stripeWidth);
        b = getBwidth_forXtrans(stripeWidth);
        work->convertTo = convert_to_Xtrans;
    } else if (cfaType == kCfaBayer) {
        r = getRwidth_forBayer(stripeWidth);
        g = getGwidth_forBayer(stripeWidth);
        b = getBwidth_forBayer(stripeWidth);
        work->convertTo = convert_to_RGGB;
    } else {
        return kErrMissing;
    }
    if (r < 0 || g < 0 || b < 0)
        return kErrStripeWidth;
    work->stripeWidth = uint16_t(stripeWidth);
    work->widthR = uint16_t(r);
    work->widthG = uint16_t(g);
    work->widthB = uint16_t(b);
    return kOk;
}

uint32_t GetImageWorkSize(const ImageWork* work)
{
    // 18 lines with guards; 768-wide X-Trans gives 18 * 514 * 2 = 18504 bytes.
    return uint32_t(2 * (kRedLines * line_span(work->widthR) + kGreenLines * line_span(work->widthG) +
                         kBlueLines * line_span(work->widthB)));
}

void AllocLineBuffer(ImageWork* work, uint16_t* memory)
{
    uint16_t* p = memory;
    // Each pointer is one past its line's start, so index -1 is the left guard; memory must hold
    // GetImageWorkSize bytes.
    for (int i = 0; i < kRedLines; ++i, p += line_span(work->widthR))
        work->lineR[i] = p + 1;
    for (int i = 0; i < kGreenLines; ++i, p += line_span(work->widthG))
        work->lineG[i] = p + 1;
    for (int i = 0; i < kBlueLines; ++i, p += line_span(work->widthB))
        work->lineB[i] = p + 1;
}

void ResetImageWorkALL(ImageWork* work)
{
    zero_lines(work->lineR, 0, kRedLines - 1, work->widthR);
    zero_lines(work->lineG, 0, kGreenLines - 1, work->widthG);
    zero_lines(work->lineB, 0, kBlueLines - 1, work->widthB);
}

void ResetImageWorkPART(ImageWork* work)
{
    zero_lines(work->lineR, 2, kRedLines - 1, work->widthR);
    zero_lines(work->lineG, 2, kGreenLines - 1, work->widthG);
    zero_lines(work->lineB, 2, kBlueLines - 1, work->widthB);
}

void ExtendRL(ImageWork* work)
{
    extend(work->lineR, 2, kRedLines - 1, work->widthR);
}
void ExtendGL(ImageWork* work)
{
    extend(work->lineG, 2, kGreenLines - 1, work->widthG);
}
void ExtendBL(ImageWork* work)
{
    extend(work->lineB, 2, kBlueLines - 1, work->widthB);
}

void GetImageWorkData(ImageWork* work, int g, uint32_t rowStride, uint32_t columns, uint16_t* out)
{
    copy_line(work->lineR, 0, 3, work->widthR);
    copy_line(work->lineR, 1, 4, work->widthR);
    copy_line(work->lineG, 0, 6, work->widthG);
    copy_line(work->lineG, 1, 7, work->widthG);
    copy_line(work->lineB, 0, 3, work->widthB);
    copy_line(work->lineB, 1, 4, work->widthB);
    work->convertTo(work, g, rowStride, columns, out);
    ResetImageWorkPART(work);
    extend(work->lineR, 2, 2, work->widthR);
    extend(work->lineG, 2, 2, work->widthG);
    extend(work->lineB, 2, 2, work->widthB);
}

} // namespace corlanedec
