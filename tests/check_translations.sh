#!/usr/bin/env bash
# Fails when a text of the operator's window has no finished English translation.
#   check_translations.sh LUPDATE SOURCE_DIR [TS_FILE]
# Runs lupdate over SOURCE_DIR/src into a copy of the .ts file (the file itself is left alone)
# and lists every source text that comes in new or unfinished.
set -euo pipefail
lupdate=${1:?lupdate program}
source_dir=${2:?project source folder}
ts=${3:-$source_dir/translations/ppmscope_en.ts}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ts" "$work/check.ts"
cd "$source_dir"
if ! "$lupdate" -recursive src -extensions cpp,h,ui -source-language zh_CN -target-language en \
    -locations none -no-obsolete -ts "$work/check.ts" >"$work/lupdate.log" 2>&1; then
    cat "$work/lupdate.log"
    echo "lupdate failed"
    exit 1
fi
# Texts tr() hides from lupdate are never translated: lupdate names them in its output.
if grep -E "cannot be called without context" "$work/lupdate.log"; then
    echo "texts above are out of lupdate's reach: give them a context (QCoreApplication::translate)"
    exit 1
fi
python3 - "$work/check.ts" <<'PY'
import sys
import xml.etree.ElementTree as ET

missing = []
for context in ET.parse(sys.argv[1]).getroot().iter("context"):
    name = context.findtext("name")
    for message in context.iter("message"):
        translation = message.find("translation")
        kind = translation.get("type") if translation is not None else "unfinished"
        if kind in ("vanished", "obsolete"):
            continue
        forms = [f.text for f in translation.iter("numerusform")] if translation is not None else []
        empty = not (translation is not None and (translation.text or "").strip()) if not forms \
            else not all((f or "").strip() for f in forms)
        if kind == "unfinished" or empty:
            missing.append((name, message.findtext("source")))
for name, source in missing:
    print(f"no English: [{name}] {source!r}")
if missing:
    print(f"{len(missing)} text(s) without a finished English translation")
    sys.exit(1)
print("every text has its English translation")
PY
