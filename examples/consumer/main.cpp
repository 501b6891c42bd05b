// consumer PICTURE FOLDER: separates a picture with TDvCMYKImage into FOLDER/C.png ... K.png.

#include <cstdio>
#include <string>

#include "Dvcmyk.h"
#include "Formats.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/Streams.h"
#include "vcl/SysUtils.h"
#include "vcl/Windows.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: consumer PICTURE FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[2];
  try {
    // PNG, JPEG and TIFF besides the BMP that TPicture always reads.
    Tintsep::RegisterPictureFormats();
    // No box can be shown here: answer the component's question (a picture that is not 24-bit)
    // with OK. Without an answerer the question fails and Convert does nothing.
    Vcl::SetMessageBoxHandler(
        [](Vcl::HWND, const std::string& text, const std::string& caption, Vcl::UINT) {
          std::printf("%s: %s -> OK\n", caption.c_str(), text.c_str());
          return Vcl::IDOK;
        });

    // The form owns the image; the plates are ours, and outlive neither.
    Vcl::TForm form(nullptr);
    auto* image = new Dvcmyk::TDvCMYKImage(&form);
    image->GetPicture()->LoadFromFile(argv[1]);
    const Vcl::TBitmap& picture = *image->GetPicture()->GetBitmap();
    image->SetBounds(0, 0, picture.GetWidth(), picture.GetHeight());

    Vcl::TBitmap c, m, y, k;
    image->SetCBitMap(&c);
    image->SetMBitMap(&m);
    image->SetYBitMap(&y);
    image->SetKBitMap(&k);
    image->Convert();
    if (image->GetPicture()->GetBitmap()->GetPixelFormat() != Vcl::pf24bit) {
      std::fputs("consumer: the picture was not converted\n", stderr);
      return 1;
    }

    const struct {
      const char* Name;
      const Vcl::TBitmap* Plate;
    } plates[] = {{"C", &c}, {"M", &m}, {"Y", &y}, {"K", &k}};
    for (const auto& p : plates) {
      Vcl::TFileStream file(folder + "/" + p.Name + ".png", Vcl::fmCreate);
      Tintsep::WritePlatePng(*p.Plate, file);
    }
    // The plates are unbound before they go, though the component would notice either way.
    image->SetCBitMap(nullptr);
    image->SetMBitMap(nullptr);
    image->SetYBitMap(nullptr);
    image->SetKBitMap(nullptr);
    std::printf("separated %s into %s: %dx%d\n", argv[1], folder.c_str(), c.GetWidth(),
                c.GetHeight());
  } catch (const Vcl::Exception& e) {
    std::fprintf(stderr, "consumer: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
