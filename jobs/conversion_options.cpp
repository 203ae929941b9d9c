/*
 * Builds a queued job from a copy of the current settings, its input and output files, and the
 * external-edit flag.
 */
#include "jobs/conversion_options.h"

OstranaProcessingJob::OstranaProcessingJob(const OstranaConversionOptionsObject& options, const wxFileName& input,
                                           const wxFileName& output, bool externalEdit)
    : OstranaConversionOptionsObject(options), mInputFile(input), mOutputFile(output), mExternalEdit(externalEdit)
{ }
