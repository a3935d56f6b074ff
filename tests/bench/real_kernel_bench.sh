#!/usr/bin/env bash
# tests/bench/real_kernel_bench.sh [BUILD_DIR]: boots a real MIPS Linux
# kernel in the board simulator and prints what it cost: emulated
# instructions per output byte (whole boot and per phase), the stub's code
# size, and corvane-bench's host ratio against liblzma on the same stream.
#
# The kernel is the raw image inside Debian's mipsel linux-image-*-4kc-malta
# package (its boot/vmlinuz-* carries it as an xz stream). The package, the
# raw kernel and the packed stream are cached under BUILD_DIR/bench/real-kernel
# and never leave the build folder. Needs a finished `make build`.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
cache=$build/bench/real-kernel
mkdir -p "$cache"
for tool in corvane-mkimage corvane-sim corvane-bench; do
  [ -x "$bin/$tool" ] || { echo "real_kernel_bench: $bin/$tool missing: run make build" >&2; exit 1; }
done

# The package, through apt with a private state of its own, so that the
# machine's architectures and package lists stay as they are.
deb=$(ls "$cache"/linux-image-*-4kc-malta_*_mipsel.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  apt_dir=$cache/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
  apt_opts=(-o APT::Architecture=mipsel -o APT::Architectures::=mipsel
            -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
            -o Dir::State::status=/dev/null -o Dir::Etc::SourceList="$apt_dir/sources.list"
            -o Dir::Etc::SourceParts=/nonexistent -o APT::Sandbox::User=root)
  apt-get -q "${apt_opts[@]}" update >/dev/null
  # The meta package names the current kernel package.
  package=$(apt-cache "${apt_opts[@]}" depends linux-image-4kc-malta |
            sed -n 's/^ *Depends: \(linux-image-[0-9].*-4kc-malta\)$/\1/p' | head -n 1)
  [ -n "$package" ] || { echo "real_kernel_bench: no linux-image-*-4kc-malta for mipsel" >&2; exit 1; }
  (cd "$cache" && apt-get -q "${apt_opts[@]}" download "$package" >/dev/null)
  deb=$(ls "$cache"/linux-image-*-4kc-malta_*_mipsel.deb | head -n 1)
fi
echo "package: $(basename "$deb")"

kernel=$cache/kernel.bin
if [ ! -s "$kernel" ] || [ "$deb" -nt "$kernel" ]; then
  rm -rf "$cache/deb"
  dpkg-deb -x "$deb" "$cache/deb"
  # The first xz magic that decodes is the kernel (the magic also stands as
  # a constant in front of it).
  python3 - "$cache"/deb/boot/vmlinuz-* "$kernel" <<'EOF'
import lzma, sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\xfd7zXZ\x00")
while at >= 0:
    try:
        raw = lzma.LZMADecompressor(lzma.FORMAT_XZ).decompress(data[at:])
    except lzma.LZMAError:
        at = data.find(b"\xfd7zXZ\x00", at + 1)
        continue
    open(sys.argv[2], "wb").write(raw)
    sys.exit(0)
sys.exit("real_kernel_bench: no xz stream in " + sys.argv[1])
EOF
  rm -rf "$cache/deb"
fi

# The image with corvane-mkimage's defaults. Compressing takes a while, so
# the stream is kept and embedded as it is while the image tool is unchanged.
stream=$cache/kernel.lzma
image=$cache/boot.elf
if [ -s "$stream" ] && [ "$stream" -nt "$kernel" ] && [ "$stream" -nt "$bin/corvane-mkimage" ]; then
  "$bin/corvane-mkimage" --payload "$stream" -o "$image" >"$cache/mkimage.txt"
else
  "$bin/corvane-mkimage" "$kernel" -o "$image" 2>/dev/null >"$cache/mkimage.txt"
  # The stream ends the stored image: take it back from the ELF's one segment.
  payload_size=$(sed -n 's/^  payload .* \([0-9]*\) bytes$/\1/p' "$cache/mkimage.txt")
  python3 - "$image" "$payload_size" "$stream" <<'EOF'
import struct, sys
elf = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
phoff, = struct.unpack_from("<I", elf, 28)
phnum, = struct.unpack_from("<H", elf, 44)
for i in range(phnum):
    kind, offset, _, _, filesz = struct.unpack_from("<5I", elf, phoff + 32 * i)
    if kind == 1:
        open(sys.argv[3], "wb").write(elf[offset + filesz - size:offset + filesz])
        sys.exit(0)
sys.exit("real_kernel_bench: no loadable segment in " + sys.argv[1])
EOF
fi
code_size=$(sed -n 's/^  code .* \([0-9]*\) bytes$/\1/p' "$cache/mkimage.txt")

"$bin/corvane-sim" --expect-kernel "$kernel" --json "$cache/sim.json" "$image" >"$cache/sim.txt" ||
  { cat "$cache/sim.txt"; echo "real_kernel_bench: the boot failed" >&2; exit 1; }
python3 - "$cache/sim.json" <<'EOF'
import json, sys
run = json.load(open(sys.argv[1]))
size = run["kernel"]["size"]
total = run["instructions"]
print(f"kernel: {size} bytes, matched: {run['kernel']['matched']}")
print(f"boot: {total} instructions, {total / size:.2f} per output byte")
for phase, count in run["phases"].items():
    print(f"  {phase:15} {count:>13} {count / size:8.2f} per byte")
EOF
echo "stub code: $code_size bytes"
"$bin/corvane-bench" "$stream" | sed -n 's/^\(corvane\|liblzma\|ratio\)/host \1/p'
