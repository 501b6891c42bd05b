/*
 * Builds the names of the files an input will give. A template, the user's or a default one, is
 * parsed into a list of literal texts and fields, and that list is expanded anew for each ink,
 * with the format's extension added at the end. OutputNames takes the stem and extension from the
 * input's path and hands them to NamesFor, while InputParts first looks into the input and calls
 * one of the two for each page or named form image.
 */
#include "OutputNames.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "Formats.h"
#include "Input.h"
#include "vcl/FormFormats.h"

namespace Tintsep {

namespace {

using TField = TNameTemplate::TField;
constexpr std::pair<std::string_view, TField> kFields[] = {{"{stem}", TField::Stem},
                                                           {"{ext}", TField::Ext},
                                                           {"{ink}", TField::Ink},
                                                           {"{page}", TField::Page}};

}  // namespace

// Each round takes the text before the next brace, then the field itself, so a{ink}b becomes the
// text a, the field Ink and the text b. An empty template gives no parts.
TNameTemplate::TNameTemplate(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto open = text.find('{', at);
    if (open != at) {
      parts_.push_back(
          {TField::Text, text.substr(at, open == std::string::npos ? open : open - at)});
      if (open == std::string::npos) break;
    }
    // Here open is a real position, as the case without a further brace has left the loop. An
    // unclosed field is looked up as an empty string, which matches no entry and so ends in the
    // error below.
    const auto close = text.find('}', open);
    const std::string field = close == std::string::npos ? "" : text.substr(open, close - open + 1);
    const auto* const known = std::find_if(std::begin(kFields), std::end(kFields),
                                           [&](const auto& entry) { return entry.first == field; });
    if (known == std::end(kFields)) {
      throw EUsageError("unknown field '" +
                        text.substr(open, close == std::string::npos ? close : close - open + 1) +
                        "' (use {stem}, {ext}, {ink}, {page})");
    }
    parts_.push_back({known->second, ""});
    at = close + 1;
  }
}

bool TNameTemplate::Has(TField field) const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [&](const TPart& part) { return part.Field == field; });
}

std::string TNameTemplate::Expand(const std::string& stem, const std::string& ext,
                                  const std::string& ink, unsigned page) const {
  std::string out;
  for (const TPart& part : parts_) {
    switch (part.Field) {
      case TField::Text:
        out += part.Text;
        break;
      case TField::Stem:
        out += stem;
        break;
      case TField::Ext:
        out += ext;
        break;
      case TField::Ink:
        out += ink;
        break;
      case TField::Page:
        out += std::to_string(page + 1);
        break;
    }
  }
  return out;
}

std::string Stem(const std::string& path) {
  if (path == "-") return "stdin";
  std::string name = path;
  if (const auto slash = name.find_last_of('/'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  }
  // A dot in first place begins a hidden file's name, not an extension: .profile stays whole,
  // while a.tar.gz becomes a.tar.
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    name.erase(dot);
  }
  return name;
}

std::vector<TOutputName> NamesFor(const std::string& stem, const std::string& ext,
                                  const TSeparateOptions& options, unsigned page, unsigned pages) {
  std::string name_template = options.Name;
  if (name_template.empty()) name_template = pages > 1 ? "{stem}-{page}-{ink}" : "{stem}-{ink}";
  const TNameTemplate parsed(name_template);
  // The output's extension follows the expanded template, so {ext} can only give the input's. With
  // the default template, page 1 (counted from 0) of 3 of scan gives scan-2-cmyk.tif.
  const auto expand = [&](const std::string& ink, const std::string& extension) {
    return parsed.Expand(stem, ext, ink, page) + "." + extension;
  };
  std::vector<TOutputName> names;
  const char* inks[] = {"C", "M", "Y", "K"};
  for (int i = 0; i < 4; ++i) {
    if (options.Plates[i]) {
      names.push_back({inks[i], expand(inks[i], PlateExtension(options.Format))});
    }
  }
  if (options.Cmyk) names.push_back({"cmyk", expand("cmyk", "tif")});
  if (options.Preview) names.push_back({"preview", expand("preview", "png")});
  return names;
}

std::vector<TOutputName> OutputNames(const std::string& input, const TSeparateOptions& options,
                                     unsigned page, unsigned pages) {
  std::string ext;
  if (input != "-") {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole input is
    // the base name.
    const std::string base = input.substr(input.find_last_of('/') + 1);
    if (const auto dot = base.find_last_of('.'); dot != std::string::npos && dot > 0) {
      ext = base.substr(dot + 1);
    }
  }
  return NamesFor(Stem(input), ext, options, page, pages);
}

std::vector<TInputPart> InputParts(const std::string& input, const TSeparateOptions& options) {
  if (input == "-") return {{"", OutputNames(input, options, 0, 1)}};
  try {
    const std::unique_ptr<Vcl::TStream> stream = OpenInput(input);
    std::uint8_t head[64] = {};
    const std::int64_t n = stream->Read(head, sizeof head);
    // The head is only a look ahead: what reads the stream below needs it from its start.
    stream->SetPosition(0);
    // A negative count is taken as 0, since its cast to size_t would give a huge span over 64
    // bytes.
    const std::span<const std::uint8_t> bytes(
        head, static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    std::vector<TInputPart> parts;
    if (LooksLikeForm(bytes)) {
      const TFormSurvey survey =
          SurveyForm(Vcl::ParseForm(Vcl::ReadFormBytes(*stream, input), input));
      for (const TFormSurvey::TImage& image : survey.Images) {
        if (image.Name.empty()) continue;
        // The image's name joins the stem, so Logo in main.dfm gives the stem main-Logo, and {ext}
        // expands to nothing.
        parts.push_back({image.Name, NamesFor(Stem(input) + "-" + image.Name, "", options, 0, 1)});
      }
      return parts;
    }
    // A TIFF that reports 0 pages still counts as one.
    const unsigned pages = LooksLikeTiff(bytes) ? std::max(1u, ReadPictureInfo(*stream).Pages) : 1;
    for (unsigned page = 0; page < pages; ++page) {
      parts.push_back({"", OutputNames(input, options, page, pages)});
    }
    return parts;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace Tintsep
