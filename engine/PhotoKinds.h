#pragma once
// What cameras, phones and action cameras write as photos and films, and
// the files that go with a photo: one list, which the window's built-in
// filter offers and the run's companions and capture dates go by.

#include <string>

namespace vonkel {

// Photos. .jpe: an older spelling of .jpg that some programs write.
// .heic/.heif: iPhones and many Android phones. .hif: the HEIF of Canon
// (EOS R5, R6, R3), Sony (Alpha 1, 7 IV, 7S III) and Fujifilm (X-H2,
// X-T5). .avif: some recent phones and apps. .png: a phone's screenshots.
// Raw photos. .raw: Panasonic's and Leica's older compacts. .dng: Leica,
// Pentax, Ricoh, the raw modes of iPhones and Pixels, DJI drones.
// Canon: .cr3 (since the EOS M50 and R), .cr2 (the DSLRs before), .crw
// (the first EOS digitals and PowerShots). Nikon: .nef, .nrw (Coolpix).
// Sony: .arw, .srf and .sr2 (its first raw cameras). Fujifilm .raf,
// Olympus and OM System .orf, Pentax .pef, Panasonic Lumix .rw2, Leica's
// compacts .rwl, Samsung NX .srw, Sigma .x3f, Hasselblad .3fr, Phase One
// .iiq, Epson R-D1 .erf, Mamiya .mef, Leaf .mos, Minolta .mrw, Kodak
// .kdc (compacts) and .dcr (DCS), GoPro .gpr.
// Films. .mp4: Canon, Sony (PRIVATE/M4ROOT/CLIP), GoPro, DJI and phones;
// .mov: Nikon, Fujifilm, Panasonic, older Canons and iPhones; .m4v: what
// Apple's devices export; .mts: AVCHD camcorders (Sony, Panasonic, Canon)
// in PRIVATE/AVCHD/BDMV/STREAM, .m2ts: the same stream as some of them
// and computers name it; .mpg/.mpeg: older compacts and camcorders;
// .avi: older compacts; .3gp: older phones; .mkv: some action and dash
// cameras; .insv: Insta360.
// One "*." mask an extension, no extension twice: a name matched by two
// masks would be listed, and handled, twice.
#define VONKEL_PHOTO_AND_FILM_MASKS                                                        \
    "*.jpg;*.jpeg;*.jpe;*.heic;*.heif;*.hif;*.avif;*.png;*.tif;*.tiff;"                    \
    "*.raw;*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.srf;*.sr2;*.raf;*.orf;*.pef;*.rw2;" \
    "*.rwl;*.srw;*.x3f;*.3fr;*.iiq;*.erf;*.mef;*.mos;*.mrw;*.kdc;*.dcr;*.gpr;"             \
    "*.avi;*.mov;*.mp4;*.m4v;*.mts;*.m2ts;*.mpg;*.mpeg;*.3gp;*.mkv;*.insv"

inline constexpr const char* kPhotoAndFilmMasks = VONKEL_PHOTO_AND_FILM_MASKS;

// Whether name is a photo or a film, by its extension (any case).
bool IsPhotoOrFilm(const std::string& name);

// A photo's companion: a file of the same folder with the same base name as
// a photo or film and one of these extensions (any case): the sidecar a raw
// developer or the camera writes (.xmp), the preview of a film (.thm), a
// voice memo (.wav), a low-resolution proxy (.lrv). It goes where its photo
// goes.
bool IsCompanionName(const std::string& name);
// The name without its extension, as a folder that ignores case compares
// it: what ties a companion to its photo.
std::string BaseKey(const std::string& name);
// The name name would have beside photoName: photoName's base with name's
// own extension ("IMG_0010_01.JPG" and "IMG_0010.XMP": "IMG_0010_01.XMP").
std::string CompanionNameFor(const std::string& photoName, const std::string& name);

}  // namespace vonkel
