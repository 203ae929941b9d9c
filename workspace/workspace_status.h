#pragma once
// Results of the float working-plane stages beyond a primitive's own status.
// The job runner ends a job on any non-zero result.

inline constexpr int workspace_status_ok = 0;
// An allocation failed, a thread record could not be made, or a plane the
// stage needs is missing.
inline constexpr int workspace_status_memory = -1;
// A white level at or below its black level: normalising would divide by
// zero or by a negative range.
inline constexpr int workspace_status_bad_levels = -8810;
// An output depth outside 1 to 16 bits per sample.
inline constexpr int workspace_status_bad_bits = -8811;
// A transfer exponent the stage does not implement.
inline constexpr int workspace_status_bad_exponent = -8812;
