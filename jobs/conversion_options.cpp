#include "jobs/conversion_options.h"

namespace {

// wxString copies are already independent with the std::wstring storage of
// wx 3.2, but building the copy from the characters makes that a property of
// this code rather than of the library's build options.
wxString deep_copy(const wxString& s)
{
    return wxString(s.wc_str(), s.length());
}

} // namespace

OstranaConversionOptionsObject::OstranaConversionOptionsObject(const OstranaConversionOptionsObject& other)
{
    *this = other;
}

OstranaConversionOptionsObject& OstranaConversionOptionsObject::operator=(const OstranaConversionOptionsObject& o)
{
    if (this == &o)
        return *this;
    mRawProcessType = o.mRawProcessType;
    mCombinePixelShift = o.mCombinePixelShift;
    mSharpeningLevel = o.mSharpeningLevel;
    mDisableLightroomSharpening = o.mDisableLightroomSharpening;
    mBaselineSharpnessFlag = o.mBaselineSharpnessFlag;
    mLuminanceNoiseReductionLevel = o.mLuminanceNoiseReductionLevel;
    mDisableLightroomLuminanceNR = o.mDisableLightroomLuminanceNR;
    mColorNoiseReductionLevel = o.mColorNoiseReductionLevel;
    mDisableLightroomColorNR = o.mDisableLightroomColorNR;
    mBaselineNoiseFlag = o.mBaselineNoiseFlag;
    mLensCorrectionsType = o.mLensCorrectionsType;
    mUseLensDistortionCorrection = o.mUseLensDistortionCorrection;
    mUseLensChromaticAberrationCorrection = o.mUseLensChromaticAberrationCorrection;
    mUseLensVignettingCorrection = o.mUseLensVignettingCorrection;
    mCameraProfileType = o.mCameraProfileType;
    mBitsPerSample = o.mBitsPerSample;
    mCompressionType = o.mCompressionType;
    mPreserveOriginalFileDate = o.mPreserveOriginalFileDate;
    mLockOutputFile = o.mLockOutputFile;
    mPreserveExif = o.mPreserveExif;
    mOverwriteMake = o.mOverwriteMake;
    mMake = deep_copy(o.mMake);
    mOverwriteModel = o.mOverwriteModel;
    mModel = deep_copy(o.mModel);
    mPreserveMakernote = o.mPreserveMakernote;
    mTranslateFilmSimulationToCameraProfile = o.mTranslateFilmSimulationToCameraProfile;
    mPreserveIptcXmp = o.mPreserveIptcXmp;
    mPreserveAdobeCameraRawSettings = o.mPreserveAdobeCameraRawSettings;
    mAppendXmpKeywords = o.mAppendXmpKeywords;
    mKeywords = deep_copy(o.mKeywords);
    mPreviewSize = o.mPreviewSize;
    mPreviewQuality = o.mPreviewQuality;
    mOpenWithApp = o.mOpenWithApp;
    mOpenWithAppPath = deep_copy(o.mOpenWithAppPath);
    mDateFormatString = deep_copy(o.mDateFormatString);
    return *this;
}

OstranaProcessingJob::OstranaProcessingJob(const OstranaConversionOptionsObject& options, const wxFileName& input,
                                           const wxFileName& output, bool externalEdit)
    : OstranaConversionOptionsObject(options), mInputFile(input), mOutputFile(output), mExternalEdit(externalEdit)
{ }
