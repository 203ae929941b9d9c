// Rolling colour-line buffers of one stripe and the scatter of each decoded
// line group into the caller's mosaic.
//
// Every line holds W samples between two guard samples (positions -1 and W);
// the lines of one colour lie back to back, so the line above any line
// starts W + 2 samples before it. Lines 0 and 1 of a colour keep the last
// two lines of the previous line group.
#pragma once

#include <stdint.h>

namespace corlanedec {

struct ImageWork;
using ConvertRoutine = void (*)(const ImageWork* work, int g, uint32_t rowStride, uint32_t columns, uint16_t* out);

constexpr int kRedLines = 5;
constexpr int kGreenLines = 8;
constexpr int kBlueLines = 5;

struct ImageWork {
    uint16_t stripeWidth;
    uint16_t widthR, widthG, widthB;
    uint16_t* lineR[kRedLines]; // sample 0 of each line
    uint16_t* lineG[kGreenLines];
    uint16_t* lineB[kBlueLines];
    ConvertRoutine convertTo;
};

int getRwidth_forXtrans(int w);
int getGwidth_forXtrans(int w);
int getBwidth_forXtrans(int w);
int getRwidth_forBayer(int w);
int getGwidth_forBayer(int w);
int getBwidth_forBayer(int w);

int SetLineParameters(ImageWork* work, int stripeWidth, int cfaType);
uint32_t GetImageWorkSize(const ImageWork* work);
void AllocLineBuffer(ImageWork* work, uint16_t* memory);
void ResetImageWorkALL(ImageWork* work);
void ResetImageWorkPART(ImageWork* work);
void ExtendRL(ImageWork* work);
void ExtendGL(ImageWork* work);
void ExtendBL(ImageWork* work);
void GetImageWorkData(ImageWork* work, int g, uint32_t rowStride, uint32_t columns, uint16_t* out);

void convert_to_Xtrans(const ImageWork* work, int g, uint32_t rowStride, uint32_t columns, uint16_t* out);
void convert_to_RGGB(const ImageWork* work, int g, uint32_t rowStride, uint32_t columns, uint16_t* out);

} // namespace corlanedec
