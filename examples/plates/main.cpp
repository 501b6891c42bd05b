// An application with a designed form. Its form, the class TPlatesForm, is the text form
// PlatesForm.dfm in the source tree; the build converts it to the binary format and links it in
// as the program's RCDATA resource TPLATESFORM. At run time the program makes the form from that
// resource, shows it, binds four plates to the TDvCMYKImage on it, clicks the image (its OnClick
// handler, the published method Image1Click, separates the picture) and saves the plates as BMP
// files.
//
//   plates_example [--form FILE] [--yes|--no] OUTDIR
//
// --form reads a form file of the same class instead (one saved by `tintsep design`); --yes and
// --no answer the question asked when the picture must first become 24-bit. Without either the
// system's box asks (on Windows it waits for the user; elsewhere there is none and the answer is
// no).

#include <cstdio>
#include <memory>
#include <string>

#include "Dvcmyk.h"
#include "vcl/Filer.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Registry.h"
#include "vcl/SysUtils.h"
#include "vcl/Windows.h"

namespace {

constexpr const char* kUsage = "usage: plates_example [--form FILE] [--yes|--no] OUTDIR";
constexpr const char* kInks = "CMYK";

class TPlatesForm : public Vcl::TForm {
 public:
  using TForm::TForm;
  VCL_DECLARE_CLASS();

  Dvcmyk::TDvCMYKImage* Image1() const {
    return dynamic_cast<Dvcmyk::TDvCMYKImage*>(FindComponent("Image1"));
  }
  void Image1Click(Vcl::TObject* Sender) {
    if (auto* image = dynamic_cast<Dvcmyk::TDvCMYKImage*>(Sender)) image->Convert();
    ++Separations;
  }
  int Separations = 0;
};

constexpr Vcl::TMethodInfo kPlatesFormMethods[] = {
    Vcl::PublishedMethod<TPlatesForm, Vcl::TNotifyEvent, &TPlatesForm::Image1Click>("Image1Click"),
};

VCL_IMPLEMENT_CLASS(TPlatesForm, Vcl::TForm, .Methods = kPlatesFormMethods)

int Run(const std::string& formFile, int answer, const std::string& outDir) {
  Vcl::RegisterClass(Dvcmyk::TDvCMYKImage::ClassInfo());
  Vcl::RegisterClass(TPlatesForm::ClassInfo());
  if (answer != 0)
    Vcl::SetMessageBoxHandler(
        [answer](Vcl::HWND, const std::string&, const std::string&, Vcl::UINT) { return answer; });
  std::unique_ptr<TPlatesForm> form;
  if (formFile.empty()) {
    form.reset(static_cast<TPlatesForm*>(Vcl::CreateForm(TPlatesForm::ClassInfo(), nullptr)));
  } else {
    form = std::make_unique<TPlatesForm>(nullptr);
    Vcl::TFileStream file(formFile, Vcl::fmOpenRead);
    Vcl::TReadOptions options;
    options.Where = formFile;
    Vcl::ReadComponent(file, *form, options);
  }
  // On Windows the form's window appears; the question, when asked, is its modal box.
  form->Show();
  Dvcmyk::TDvCMYKImage* image = form->Image1();
  if (image == nullptr) throw Vcl::Exception("the form has no TDvCMYKImage named Image1");
  if (!image->OnClick) throw Vcl::Exception("Image1 has no OnClick handler");

  Vcl::TBitmap plates[4];
  image->SetCBitMap(&plates[0]);
  image->SetMBitMap(&plates[1]);
  image->SetYBitMap(&plates[2]);
  image->SetKBitMap(&plates[3]);
  const bool was24 = image->GetPicture()->GetBitmap()->GetPixelFormat() == Vcl::pf24bit;
  image->Click();
  if (image->GetPicture()->GetBitmap()->GetPixelFormat() != Vcl::pf24bit) {
    std::fprintf(stderr, "plates_example: the picture was not converted to 24 bits; no plates\n");
    return 1;
  }
  for (int i = 0; i < 4; ++i) plates[i].SaveToFile(outDir + "/Image1-" + kInks[i] + ".bmp");
  std::printf("%s: %s, %d x %d%s, separated into %s/Image1-{C,M,Y,K}.bmp\n",
              form->GetName().c_str(), form->GetCaption().c_str(), image->GetWidth(),
              image->GetHeight(), was24 ? "" : " (converted to 24 bits)", outDir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string formFile, outDir;
  int answer = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--form" && i + 1 < argc) {
      formFile = argv[++i];
    } else if (a == "--yes" || a == "--no") {
      answer = a == "--yes" ? Vcl::IDOK : Vcl::IDCANCEL;
    } else if (outDir.empty() && !a.starts_with("-")) {
      outDir = a;
    } else {
      std::fprintf(stderr, "%s\n", kUsage);
      return 2;
    }
  }
  if (outDir.empty()) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 2;
  }
  try {
    return Run(formFile, answer, outDir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plates_example: %s\n", e.what());
    return 1;
  }
}
