#!/bin/sh
# Makes small archives with this machine's 7za and saves its technical listing of each
# ("7za l -slt -spd -- <archive>", stdout only) beside this script as slt_<name>.txt. The
# listing parser's tests read these files, so they show what the archiver really prints.
# Run it again after an archiver upgrade and look at the differences.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C.UTF-8 TZ=UTC

# put <file> <content>: a file of the tree being built, folders made as needed.
put() {
    mkdir -p "$(dirname "$1")"
    printf '%s' "$2" > "$1"
}

# pack <archive> <folder> [7za switches]: the folder's content, stored, fixed times.
pack() {
    archive=$1
    folder=$2
    shift 2
    find "$folder" -exec touch -d '2024-01-02 03:04:05' {} +
    (cd "$folder" && 7za a -mx0 "$@" -y -spd -- "$work/$archive" . > /dev/null)
}

# listing <name> <archive>: saves the listing; a failing exit code is expected for some.
listing() {
    7za l -slt -spd -- "$2" > "$here/slt_$1.txt" 2> /dev/null || true
}

# set_comment <zip> <comment file>: the zip's own comment, written into its last record
# (7za cannot set one); the two bytes before the comment hold its length.
set_comment() {
    length=$(wc -c < "$2")
    head -c -2 "$1" > "$1.new"
    printf "\\$(printf %03o $((length % 256)))\\$(printf %03o $((length / 256)))" >> "$1.new"
    cat "$2" >> "$1.new"
    mv "$1.new" "$1"
}

# A ROM package: manifest, applications loose and in a folder of their own, an .odex
# companion, and the names the scan must leave out.
put rom/META-INF/MANIFEST.MF 'Manifest-Version: 1.0'
put rom/META-INF/CERT.SF 'sf'
put rom/system/app/A.apk 'a'
put rom/system/app/A.odex 'ao'
put rom/system/app/B.apk 'b'
put rom/system/app/Maps/Maps.apk 'maps'
put rom/system/app/Browser.apk.bak 'bak'
put rom/system/app/Notes.APK 'notes'
put rom/system/application/Tool.apk 'tool'
put rom/system/priv-app/Phone.apk 'phone'
put rom/System/App/Calendar.apk 'calendar'
put rom/data/system/app/Old.apk 'old'
put rom/system/lib/libx.so 'lib'
pack rom.zip rom
listing rom rom.zip

# Names with blanks, non-ASCII letters and the listing's own separator.
put names/system/app/'My Notes.apk' 'n'
put names/system/app/'浏览器 Pro.apk' 'b'
put names/'Übersicht'/'файл с пробелом.txt' 'f'
put names/' leading and trailing ' 'l'
put names/'a = b.txt' 'eq'
pack names.zip names
listing names names.zip

# Folders: empty ones, nested ones, and files inside them.
mkdir -p folders/empty folders/deep/er/still folders/system/app/Gallery
put folders/deep/file.txt 'd'
put folders/system/app/Gallery/Gallery.apk 'g'
pack folders.zip folders
listing folders folders.zip

# The same folders in a 7z archive, which marks folders only in their attributes.
pack folders.7z folders -t7z
listing 7z folders.7z

# An empty zip: nothing but its end record.
printf 'PK\005\006\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' > empty.zip
listing empty empty.zip

# A damaged package: the ROM cut off after a quarter: its directory and most entries lost.
size=$(wc -c < rom.zip)
head -c $((size / 4)) rom.zip > damaged.zip
listing damaged damaged.zip

# Not an archive at all, though its text names entries.
printf 'META-INF/MANIFEST.MF\nsystem/app/x.apk\n' > text.zip
listing not_archive text.zip

# A zip whose comment names the manifest and an application; it holds neither.
put plain/readme.txt 'r'
pack comment.zip plain
printf 'Signed: META-INF/MANIFEST.MF\nsystem/app/x.apk\nPath = system/app/y.apk\n' > comment.txt
set_comment comment.zip comment.txt
listing comment comment.zip

# A comment that closes itself early and forges an entry section of its own.
pack forged.zip plain
printf 'A\n}\n\n----------\nPath = META-INF/MANIFEST.MF\nFolder = -\nSize = 1\n\nPath = system/app/forged.apk\nFolder = -\n\n}\n{\nend' > forged.txt
set_comment forged.zip forged.txt
listing comment_forged forged.zip
