/*
 * Checks the conversion options record and the job built from it: the record's initial values,
 * that copy construction and copy assignment carry every field and give each string its own
 * buffer, and that a processing job keeps the options as they were when it was built.
 * changed_options moves every compared field off its initial value, and expect_same compares them
 * one by one, so a copy that drops a field fails.
 */
#include "jobs/conversion_options.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// These are the record's expected defaults; changing a default in the record means changing the
// matching line here.
TEST(ConversionOptions, ConstructedRecordHasInitialValues)
{
    OstranaConversionOptionsObject o;
    EXPECT_EQ(o.mRawProcessType, 0);
    EXPECT_TRUE(o.mCombinePixelShift);
    EXPECT_EQ(o.mSharpeningLevel, 0);
    EXPECT_TRUE(o.mDisableLightroomSharpening);
    EXPECT_EQ(o.mBaselineSharpnessFlag, 1);
    EXPECT_EQ(o.mLuminanceNoiseReductionLevel, 0);
    EXPECT_TRUE(o.mDisableLightroomLuminanceNR);
    EXPECT_EQ(o.mColorNoiseReductionLevel, 0);
    EXPECT_TRUE(o.mDisableLightroomColorNR);
    EXPECT_EQ(o.mBaselineNoiseFlag, 1);
    EXPECT_EQ(o.mLensCorrectionsType, 0);
    EXPECT_TRUE(o.mUseLensDistortionCorrection);
    EXPECT_TRUE(o.mUseLensChromaticAberrationCorrection);
    EXPECT_TRUE(o.mUseLensVignettingCorrection);
    EXPECT_EQ(o.mCameraProfileType, 0);
    EXPECT_EQ(o.mBitsPerSample, 0);
    EXPECT_EQ(o.mCompressionType, 1);
    EXPECT_FALSE(o.mPreserveOriginalFileDate);
    EXPECT_FALSE(o.mLockOutputFile);
    EXPECT_TRUE(o.mPreserveExif);
    EXPECT_FALSE(o.mOverwriteMake);
    EXPECT_TRUE(o.mMake.empty());
    EXPECT_FALSE(o.mOverwriteModel);
    EXPECT_TRUE(o.mModel.empty());
    EXPECT_TRUE(o.mPreserveMakernote);
    EXPECT_FALSE(o.mTranslateFilmSimulationToCameraProfile);
    EXPECT_TRUE(o.mPreserveIptcXmp);
    EXPECT_TRUE(o.mPreserveAdobeCameraRawSettings);
    EXPECT_TRUE(o.mAppendXmpKeywords);
    EXPECT_TRUE(o.mKeywords.empty());
    EXPECT_EQ(o.mPreviewSize, 0);
    EXPECT_EQ(o.mPreviewQuality, 0);
    EXPECT_FALSE(o.mOpenWithApp);
    EXPECT_TRUE(o.mOpenWithAppPath.empty());
    EXPECT_EQ(o.mDateFormatString, "%Y%m%d");
}

// Every field away from its initial value, so a copy that missed one shows.
OstranaConversionOptionsObject changed_options()
{
    // Each field set below differs from its default in the test above; a field left at its default
    // here would let a copy that skipped it pass.
    OstranaConversionOptionsObject o;
    o.mRawProcessType = 1;
    o.mCombinePixelShift = false;
    o.mSharpeningLevel = 3;
    o.mDisableLightroomSharpening = false;
    o.mBaselineSharpnessFlag = 4;
    o.mLuminanceNoiseReductionLevel = 4;
    o.mDisableLightroomLuminanceNR = false;
    o.mColorNoiseReductionLevel = 2;
    o.mDisableLightroomColorNR = false;
    o.mBaselineNoiseFlag = 5;
    o.mLensCorrectionsType = 2;
    o.mUseLensDistortionCorrection = false;
    o.mUseLensChromaticAberrationCorrection = false;
    o.mUseLensVignettingCorrection = false;
    o.mCameraProfileType = 3;
    o.mBitsPerSample = 16;
    o.mCompressionType = 0;
    o.mPreserveOriginalFileDate = true;
    o.mLockOutputFile = true;
    o.mPreserveExif = false;
    o.mOverwriteMake = true;
    o.mMake = "make";
    o.mOverwriteModel = true;
    o.mModel = "model";
    o.mPreserveMakernote = false;
    o.mTranslateFilmSimulationToCameraProfile = true;
    o.mPreserveIptcXmp = false;
    o.mPreserveAdobeCameraRawSettings = false;
    o.mAppendXmpKeywords = false;
    o.mKeywords = "alpha, beta";
    o.mPreviewSize = 3;
    o.mPreviewQuality = 2;
    o.mOpenWithApp = true;
    o.mOpenWithAppPath = "/usr/bin/viewer";
    o.mDateFormatString = "%d-%m-%Y";
    return o;
}

// Compares 35 fields; a field added to the record must also be added here and in changed_options,
// or copies that lose it go unnoticed.
void expect_same(const OstranaConversionOptionsObject& a, const OstranaConversionOptionsObject& b)
{
    EXPECT_EQ(a.mRawProcessType, b.mRawProcessType);
    EXPECT_EQ(a.mCombinePixelShift, b.mCombinePixelShift);
    EXPECT_EQ(a.mSharpeningLevel, b.mSharpeningLevel);
    EXPECT_EQ(a.mDisableLightroomSharpening, b.mDisableLightroomSharpening);
    EXPECT_EQ(a.mBaselineSharpnessFlag, b.mBaselineSharpnessFlag);
    EXPECT_EQ(a.mLuminanceNoiseReductionLevel, b.mLuminanceNoiseReductionLevel);
    EXPECT_EQ(a.mDisableLightroomLuminanceNR, b.mDisableLightroomLuminanceNR);
    EXPECT_EQ(a.mColorNoiseReductionLevel, b.mColorNoiseReductionLevel);
    EXPECT_EQ(a.mDisableLightroomColorNR, b.mDisableLightroomColorNR);
    EXPECT_EQ(a.mBaselineNoiseFlag, b.mBaselineNoiseFlag);
    EXPECT_EQ(a.mLensCorrectionsType, b.mLensCorrectionsType);
    EXPECT_EQ(a.mUseLensDistortionCorrection, b.mUseLensDistortionCorrection);
    EXPECT_EQ(a.mUseLensChromaticAberrationCorrection, b.mUseLensChromaticAberrationCorrection);
    EXPECT_EQ(a.mUseLensVignettingCorrection, b.mUseLensVignettingCorrection);
    EXPECT_EQ(a.mCameraProfileType, b.mCameraProfileType);
    EXPECT_EQ(a.mBitsPerSample, b.mBitsPerSample);
    EXPECT_EQ(a.mCompressionType, b.mCompressionType);
    EXPECT_EQ(a.mPreserveOriginalFileDate, b.mPreserveOriginalFileDate);
    EXPECT_EQ(a.mLockOutputFile, b.mLockOutputFile);
    EXPECT_EQ(a.mPreserveExif, b.mPreserveExif);
    EXPECT_EQ(a.mOverwriteMake, b.mOverwriteMake);
    EXPECT_EQ(a.mMake, b.mMake);
    EXPECT_EQ(a.mOverwriteModel, b.mOverwriteModel);
    EXPECT_EQ(a.mModel, b.mModel);
    EXPECT_EQ(a.mPreserveMakernote, b.mPreserveMakernote);
    EXPECT_EQ(a.mTranslateFilmSimulationToCameraProfile, b.mTranslateFilmSimulationToCameraProfile);
    EXPECT_EQ(a.mPreserveIptcXmp, b.mPreserveIptcXmp);
    EXPECT_EQ(a.mPreserveAdobeCameraRawSettings, b.mPreserveAdobeCameraRawSettings);
    EXPECT_EQ(a.mAppendXmpKeywords, b.mAppendXmpKeywords);
    EXPECT_EQ(a.mKeywords, b.mKeywords);
    EXPECT_EQ(a.mPreviewSize, b.mPreviewSize);
    EXPECT_EQ(a.mPreviewQuality, b.mPreviewQuality);
    EXPECT_EQ(a.mOpenWithApp, b.mOpenWithApp);
    EXPECT_EQ(a.mOpenWithAppPath, b.mOpenWithAppPath);
    EXPECT_EQ(a.mDateFormatString, b.mDateFormatString);
}

TEST(ConversionOptions, CopySharesNoStringStorage)
{
    // Both records are on the heap so that reset() can destroy one while the other is still
    // checked.
    auto source = std::make_unique<OstranaConversionOptionsObject>(changed_options());
    auto copy = std::make_unique<OstranaConversionOptionsObject>(*source);
    expect_same(*copy, changed_options());
    // Loops over the five wxString members through pointers to members; a different wc_str pointer
    // in each shows that the copy holds its own buffer rather than the source's.
    for (wxString OstranaConversionOptionsObject::*text :
         {&OstranaConversionOptionsObject::mMake, &OstranaConversionOptionsObject::mModel,
          &OstranaConversionOptionsObject::mKeywords, &OstranaConversionOptionsObject::mOpenWithAppPath,
          &OstranaConversionOptionsObject::mDateFormatString})
        EXPECT_NE(((*copy).*text).wc_str(), ((*source).*text).wc_str());

    // Destroying the source leaves the copy intact, and the other way round.
    source.reset();
    // The copy still holds every changed value after the source is destroyed.
    expect_same(*copy, changed_options());
    OstranaConversionOptionsObject again;
    // Copy assignment is checked the same way: the copy is destroyed afterwards, and the assigned
    // record must still hold every value.
    again = *copy;
    copy.reset();
    expect_same(again, changed_options());
}

TEST(ProcessingJob, KeepsTheSettingsOfTheMomentItWasMade)
{
    OstranaConversionOptionsObject current = changed_options();
    auto job = std::make_unique<OstranaProcessingJob>(current, wxFileName("/in/DSCF0001.RAF"),
                                                      wxFileName("/out/DSCF0001.dng"));
    // current is changed after the job is built; the job must not see these changes.
    current.mSharpeningLevel = 1;
    current.mKeywords = "gamma";
    current.mDateFormatString = "%Y";

    // The job's options still match changed_options, so the job took its own copy when it was
    // constructed.
    expect_same(job->options(), changed_options());
    EXPECT_EQ(job->mInputFile.GetFullPath(), "/in/DSCF0001.RAF");
    EXPECT_EQ(job->mOutputFile.GetFullPath(), "/out/DSCF0001.dng");
    // Built without the fourth argument, the job is not an external edit.
    EXPECT_FALSE(job->mExternalEdit);

    // Built after the changes, with true as the fourth argument: it is an external edit and
    // carries the changed keywords.
    OstranaProcessingJob edit(current, wxFileName("/in/a.RAF"), wxFileName("/in/a.tif"), true);
    EXPECT_TRUE(edit.mExternalEdit);
    EXPECT_EQ(edit.mKeywords, "gamma");
}

} // namespace
