#pragma once
// The names of the files written for an input: one template parser, for option checking and
// for naming.

#include <string>
#include <vector>

#include "Options.h"

namespace Tintsep {

// A --name template: text and the fields {stem}, {ext}, {ink} and {page}.
class TNameTemplate {
 public:
  enum class TField { Text, Stem, Ext, Ink, Page };

  // Parses text; raises EUsageError, without the option's name, for the first "{...}" that is
  // none of the fields (an unclosed one reaching to the end).
  explicit TNameTemplate(const std::string& text);

  bool Has(TField field) const;
  // Returns the name with each field given its value; page counts from 0 and is written from 1.
  std::string Expand(const std::string& stem, const std::string& ext, const std::string& ink,
                     unsigned page) const;

 private:
  struct TPart {
    TField Field;
    std::string Text;  // for TField::Text
  };
  std::vector<TPart> parts_;
};

// One output file of a picture: its ink (C, M, Y, K, cmyk, preview) and its file name.
struct TOutputName {
  std::string Ink;
  std::string Name;
};

// Returns the name an input's outputs are named after: "stdin" for standard input.
std::string Stem(const std::string& path);

// Returns the files of one picture named after stem (the input's extension ext) for page of
// pages, as OutputNames orders and names them.
std::vector<TOutputName> NamesFor(const std::string& stem, const std::string& ext,
                                  const TSeparateOptions& options, unsigned page, unsigned pages);

// Returns the files written for page (0 = the first) of an input of pages pages, in the order
// written: the chosen plates, then the CMYK TIFF and the preview when asked for, named
// by --name or by default <stem>-<ink> (<stem>-<page>-<ink> for a multi-page input), each with
// its format's extension.
std::vector<TOutputName> OutputNames(const std::string& input, const TSeparateOptions& options,
                                     unsigned page = 0, unsigned pages = 1);

// The outputs of one page of an input, or of one component of a form (Label its name).
struct TInputPart {
  std::string Label;
  std::vector<TOutputName> Names;
};

// Returns every output of an input, as its header tells them: each page of a TIFF, each
// TDvCMYKImage of a form. Standard input counts as one page; an input that cannot be read or
// parsed gives none, and its job says why.
std::vector<TInputPart> InputParts(const std::string& input, const TSeparateOptions& options);

}  // namespace Tintsep
