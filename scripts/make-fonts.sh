#!/bin/sh
# Makes the web fonts of public/assets/fonts/ again from Debian's font packages: installs
# what is missing with apt-get (as root), then converts the TrueType files to WOFF2 with
# woff2_compress, unchanged otherwise (no subsetting), and copies each licence notice beside
# its fonts. The WOFF2 files are committed, so building never needs this script.
#   Roboto Regular, Bold, Italic: fonts-roboto-unhinted (Apache License 2.0)
#   Models-Logo (the header's subtitle): Comfortaa Bold from fonts-comfortaa (SIL OFL 1.1)
set -eu
cd "$(dirname "$0")/.."
out=public/assets/fonts

./scripts/install-deps.sh woff2 fonts-roboto-unhinted fonts-comfortaa

roboto=/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
comfortaa=/usr/share/fonts/truetype/comfortaa

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# convert SOURCE.ttf TARGET-NAME: woff2_compress writes its output beside its input.
convert() {
    cp "$1" "$work/$2.ttf"
    woff2_compress "$work/$2.ttf" >/dev/null
    mkdir -p "$out"
    cp "$work/$2.woff2" "$out/$2.woff2"
    echo "$out/$2.woff2 <- $1"
}

convert "$roboto/Roboto-Regular.ttf" Roboto-Regular
convert "$roboto/Roboto-Bold.ttf" Roboto-Bold
convert "$roboto/Roboto-Italic.ttf" Roboto-Italic
convert "$comfortaa/Comfortaa-Bold.ttf" Models-Logo

# Licence notices: Roboto's with the full Apache License text (base-files holds it),
# Comfortaa's with the package's copyright file, which holds the whole SIL OFL.
{
    echo "Roboto-Regular.woff2, Roboto-Bold.woff2 and Roboto-Italic.woff2 are the Roboto fonts"
    echo "of Debian's package fonts-roboto-unhinted ($(dpkg-query -W -f='${Version}' fonts-roboto-unhinted)),"
    echo "converted to WOFF2 with woff2_compress and otherwise unchanged."
    echo
    echo "Copyright 2015 Google Inc."
    echo "Licensed under the Apache License, Version 2.0, whose text follows."
    echo
    cat /usr/share/common-licenses/Apache-2.0
} >"$out/LICENSE-Roboto.txt"
{
    echo "Models-Logo.woff2 is the font Comfortaa Bold by Johan Aakerlund of Debian's package"
    echo "fonts-comfortaa ($(dpkg-query -W -f='${Version}' fonts-comfortaa)), converted to WOFF2 with"
    echo "woff2_compress and otherwise unchanged. It is licensed under the SIL Open Font License 1.1"
    echo "(Reserved Font Name \"Comfortaa\"). The Debian package's copyright file follows."
    echo
    cat /usr/share/doc/fonts-comfortaa/copyright
} >"$out/LICENSE-Comfortaa.txt"
echo "$out/LICENSE-Roboto.txt, $out/LICENSE-Comfortaa.txt"
