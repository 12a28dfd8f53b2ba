// SPDX-License-Identifier: Apache-2.0
// The batch of inputs that one run of sprint-convert converts.
//
// Every input is converted on its own, into its own output: a file named
// by -o, a file in the output folder named after the input, or standard
// output.  An input that fails gives one line "sprint-convert: FILE:
// reason" on standard error and the others are still converted.  With
// several jobs, workers take the inputs in order and the results are
// reported (and standard output copied) in input order, so the run looks
// exactly like a serial one.
#ifndef SPRINT_CONVERT_BATCH_H
#define SPRINT_CONVERT_BATCH_H

#include <string>
#include <vector>

#include "convert.h"

namespace sc {

struct Batch {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // -o FILE ("-": standard output; empty: no -o)
    std::string output_dir;           // --output-dir
    std::string extension;            // of the outputs in output_dir
    unsigned jobs = 1;
    bool progress = true;
};

// Converts every input of the batch with the job's settings.  Returns the
// exit status: 0 when every input was converted, 1 when any failed.
int run_batch(const Batch &batch, const Job &job);

}  // namespace sc

#endif
