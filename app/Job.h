#pragma once
// One input's job: read it, bind plates to a TDvCMYKImage, convert, orient, write and commit its
// files; a picture file page by page, a form file with every image on it.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Memory.h"
#include "Options.h"
#include "Output.h"
#include "Profiles.h"
#include "Terminal.h"
#include "vcl/Graphics.h"

namespace Tintsep {

// What every input's job of one run shares.
struct TJob {
  const TSeparateOptions& Options;
  int EncoderThreads;  // threads each input may compress with
  const std::vector<TFileId>& Inputs;
  TMemoryBudget& Budget;
  TTerminal& Terminal;
  std::size_t Total;
  // The input each output name belongs to, known before the work (standard input's pages and
  // form components only once it is read).
  const std::map<std::string, std::string>& Owners;
  // The output CMYK profile of --profile; none: the plates are made by the rule.
  const TColourProfile* Profile = nullptr;
};

// One worker's plates, kept from one input to the next of the same size so that their memory is
// not fetched fresh from the system each time, and what it holds of the budget.
struct TWorker {
  std::array<std::unique_ptr<Vcl::TBitmap>, 4> Plates;
  std::int32_t Width = -1;
  std::int32_t Height = -1;
  std::uint64_t Reserved = 0;
};

// Separates the input at path ("-": standard input), the number-th of the run, and writes and
// commits its files. Raises EInputError (or the outputs' errors) for what is wrong with it.
void SeparateOne(const TJob& job, const std::string& path, std::size_t number, TWorker& worker);

}  // namespace Tintsep
