// The FILEs of a command line, counted side by side on the worker pool and added up in order.
//
// A count of many inputs is the count of each input on its own, added up in the order given: the
// spelling kept is the first seen in that order, and a failure is the one of the first input in
// that order that fails. So the inputs are cut into runs of inputs that follow one another, a few
// runs a worker, and the workers count the runs side by side, each run into a table of its own,
// input after input; each run's table is added to the running one (FrequencyTable::Add(
// FrequencyTable&&)) as soon as the runs before it are, while later runs are counted. A run starts
// only when few runs before it wait to be added, so that memory does not grow with the number of
// inputs. A large regular file, which the core counts on every worker by itself, is counted on its
// own between the runs. The names are looked at (stat) on the workers too, a window at a time.

#ifndef WORDCOUNT_CLI_INPUTS_H_
#define WORDCOUNT_CLI_INPUTS_H_

#include <span>
#include <string>

#include "options.h"
#include "progress.h"
#include "wordcount/comparer.h"
#include "wordcount/frequency_table.h"

namespace wordcount::cli {

// Counts `files` ("-" is standard input, which only the first "-" reads: the later ones find it
// at its end, as with cat - -) into `table`, made with `comparer`, as `options` say they are to be
// read (text, -z, or count tables). Adds the bytes read and the files done to `progress` as they
// go, from any worker. Throws what reading the first input in order that fails throws
// (InputError, TableError), std::overflow_error and std::bad_alloc; what `table` then holds is
// to be dropped. From one thread.
void CountInputs(std::span<const std::string> files, const Options& options,
                 const ComparerPtr& comparer, FrequencyTable& table, ProgressCounters& progress);

}  // namespace wordcount::cli

#endif  // WORDCOUNT_CLI_INPUTS_H_
