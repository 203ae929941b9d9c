// Conversion settings and queued conversion jobs.
//
// OstranaConversionOptionsObject is the set of 35 settings that shape one
// conversion. The application keeps one instance as the current settings;
// every job takes its own deep copy when it is made, so a setting changed
// while a batch runs affects only jobs made after the change.
//
// OstranaProcessingJob is one queued conversion: that copy, followed by the
// input and output paths and the external-edit flag. The options part sits
// first in the job and is copied and destroyed by the options record's own
// operations. Neither record has behaviour beyond copying and destruction.
#pragma once

#include <string>
#include <type_traits>

#include <wx/filename.h>
#include <wx/string.h>

// Copies share no string storage with their source: a job's copy must stay
// intact whatever happens to the current settings afterwards. wxString keeps
// its characters in a std::wstring of its own here, which a copy duplicates
// (no shared, counted buffer), so the member-wise copy is a deep one; the
// build stops if the library keeps its strings any other way.
static_assert(std::is_same_v<wxStringImpl, std::wstring>,
              "the options record's copy relies on wxString copying its characters");
#if defined(__GLIBCXX__) && !_GLIBCXX_USE_CXX11_ABI
#error "the options record's copy relies on std::wstring copying its characters (not shared storage)"
#endif

struct OstranaConversionOptionsObject {
    OstranaConversionOptionsObject() = default;
    OstranaConversionOptionsObject(const OstranaConversionOptionsObject&) = default;
    OstranaConversionOptionsObject& operator=(const OstranaConversionOptionsObject&) = default;
    ~OstranaConversionOptionsObject() = default;

    int mRawProcessType = 0;        // 1 selects the alternative demosaic routines
    bool mCombinePixelShift = true; // reserved: nothing sets or reads it
    int mSharpeningLevel = 0;       // menu index; 1 = off
    bool mDisableLightroomSharpening = true;
    int mBaselineSharpnessFlag = 1;
    int mLuminanceNoiseReductionLevel = 0; // menu index; 1 = off
    bool mDisableLightroomLuminanceNR = true;
    int mColorNoiseReductionLevel = 0; // menu index; 1 = off
    bool mDisableLightroomColorNR = true;
    int mBaselineNoiseFlag = 1;
    int mLensCorrectionsType = 0; // 0 opcodes in the DNG, 1 apply to pixels, 2 none
    bool mUseLensDistortionCorrection = true;
    bool mUseLensChromaticAberrationCorrection = true;
    bool mUseLensVignettingCorrection = true;
    int mCameraProfileType = 0;
    int mBitsPerSample = 0;   // 0 = the camera's own bit depth
    int mCompressionType = 1; // 0 uncompressed, 1 lossless, 3 and 4 lossy
    bool mPreserveOriginalFileDate = false;
    bool mLockOutputFile = false;
    bool mPreserveExif = true;
    bool mOverwriteMake = false;
    wxString mMake;
    bool mOverwriteModel = false;
    wxString mModel;
    bool mPreserveMakernote = true;
    bool mTranslateFilmSimulationToCameraProfile = false;
    bool mPreserveIptcXmp = true;
    bool mPreserveAdobeCameraRawSettings = true;
    bool mAppendXmpKeywords = true;
    wxString mKeywords; // comma-separated
    int mPreviewSize = 0;
    int mPreviewQuality = 0;
    bool mOpenWithApp = false;
    wxString mOpenWithAppPath;
    wxString mDateFormatString = wxString("%Y%m%d"); // strftime-style, for the date tokens
};

// Members are destroyed in reverse order of declaration, which gives the
// order the job's owners rely on: output file, input file, then the options.
struct OstranaProcessingJob : OstranaConversionOptionsObject {
    OstranaProcessingJob() = default;
    OstranaProcessingJob(const OstranaConversionOptionsObject& options, const wxFileName& input,
                         const wxFileName& output, bool externalEdit = false);

    const OstranaConversionOptionsObject& options() const { return *this; }
    OstranaConversionOptionsObject& options() { return *this; }

    wxFileName mInputFile;  // the RAF to convert (also for external-edit jobs)
    wxFileName mOutputFile; // may still hold date tokens until save time
    bool mExternalEdit = false;
};
