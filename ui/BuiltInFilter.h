#pragma once
// The filter the window starts with. Its first entry is what a camera, a
// phone or an action camera writes as photos and films; what it leaves out of
// a card is camera bookkeeping (Sony's clip .XML and .BIN, AVCHD's .BDM,
// .CPI and .MPL, thumbnails .THM, GoPro's proxies .LRV), which the summary
// counts as left out by the filter.
//
// Every mask is "*." and one extension, no extension twice: a name matched by
// two masks would be listed, and handled, twice.

namespace vonkel {

inline constexpr const char* kBuiltInFilter =
    "Foto's en films|"
    // Photos. .jpe: an older spelling of .jpg that some programs write.
    // .heic/.heif: iPhones and many Android phones. .hif: the HEIF of Canon
    // (EOS R5, R6, R3), Sony (Alpha 1, 7 IV, 7S III) and Fujifilm (X-H2,
    // X-T5). .avif: some recent phones and apps. .png: a phone's screenshots.
    "*.jpg;*.jpeg;*.jpe;*.heic;*.heif;*.hif;*.avif;*.png;*.tif;*.tiff;"
    // Raw photos. .raw: Panasonic's and Leica's older compacts. .dng: Leica,
    // Pentax, Ricoh, the raw modes of iPhones and Pixels, DJI drones.
    // Canon: .cr3 (since the EOS M50 and R), .cr2 (the DSLRs before), .crw
    // (the first EOS digitals and PowerShots). Nikon: .nef, .nrw (Coolpix).
    // Sony: .arw, .srf and .sr2 (its first raw cameras). Fujifilm .raf,
    // Olympus and OM System .orf, Pentax .pef, Panasonic Lumix .rw2, Leica's
    // compacts .rwl, Samsung NX .srw, Sigma .x3f, Hasselblad .3fr, Phase One
    // .iiq, Epson R-D1 .erf, Mamiya .mef, Leaf .mos, Minolta .mrw, Kodak
    // .kdc (compacts) and .dcr (DCS), GoPro .gpr.
    "*.raw;*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.srf;*.sr2;*.raf;*.orf;*.pef;*.rw2;"
    "*.rwl;*.srw;*.x3f;*.3fr;*.iiq;*.erf;*.mef;*.mos;*.mrw;*.kdc;*.dcr;*.gpr;"
    // Films. .mp4: Canon, Sony (PRIVATE/M4ROOT/CLIP), GoPro, DJI and phones;
    // .mov: Nikon, Fujifilm, Panasonic, older Canons and iPhones; .m4v: what
    // Apple's devices export; .mts: AVCHD camcorders (Sony, Panasonic, Canon)
    // in PRIVATE/AVCHD/BDMV/STREAM, .m2ts: the same stream as some of them
    // and computers name it; .mpg/.mpeg: older compacts and camcorders;
    // .avi: older compacts; .3gp: older phones; .mkv: some action and dash
    // cameras; .insv: Insta360.
    "*.avi;*.mov;*.mp4;*.m4v;*.mts;*.m2ts;*.mpg;*.mpeg;*.3gp;*.mkv;*.insv"
    "|Alle bestanden|*.*";

// The built-in filter of the versions before the list above. Every settings
// file they wrote holds it, as the window writes its filter back at close; it
// is read as the built-in filter of today, so that those users get their
// films and raw photos too. A filter the user wrote is kept as written.
inline constexpr const char* kPreviousBuiltInFilter =
    "Foto's en films|*.jpg;*.jpeg;*.avi;*.mov;*.raw;*.tif;*.tiff|Alle bestanden|*.*";

}  // namespace vonkel
