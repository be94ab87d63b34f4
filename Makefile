# quenz: `make run` to watch it, `make test` to check it. Both install what is missing.

BUILD      ?= build
RELEASE_BUILD ?= build-release
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WEB_BUILD  ?= build-wasm
WEB_JSPI_BUILD ?= $(WEB_BUILD)-jspi
WEB        ?= build-web
JOBS       ?= $(shell nproc)
ARGS       ?=
BASELINE   ?= bench/present.c

PACKAGES := cmake make g++ pkg-config zlib1g-dev libpng-dev libsdl2-dev \
            libgtest-dev libgmock-dev libbenchmark-dev console-data \
            imagemagick xvfb xauth clang libclang-rt-14-dev tmux \
            bc time dpkg-dev lintian desktop-file-utils man-db file gzip \
            libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libimgui-dev \
            libjpeg-dev libimagequant-dev x11-utils libboost-context-dev libx11-dev libxext-dev

# The web page's: Debian's emscripten, the acorn its optimiser needs and the browser its
# tests run in; Node.js and npm only where the commands are missing (a Node.js from
# elsewhere conflicts with Debian's npm).
WEB_PACKAGES := emscripten node-acorn chromium \
                $(if $(shell command -v node),,nodejs) $(if $(shell command -v npm),,npm)
# The DOS build's and its emulator tests': Debian's GCC for -m16 with the 32-bit headers,
# the emulator, a display for it and the keys it is sent, and zip for the release.
DOS_PACKAGES := g++-multilib binutils dosbox xvfb xauth xdotool zip unzip
# The README's pictures of a title picture of one's own are made from two of MATE's
# backgrounds (GPL-2+): a photo, and a picture with clear parts.
SCREENSHOT_PACKAGES := mate-backgrounds xdotool
MATE_BACKGROUNDS := /usr/share/backgrounds/mate
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Warnings are errors in every build made here; a plain cmake build leaves them warnings.
WERROR := -DQUENZ_WERROR=ON

.PHONY: all deps web-deps configure build run install release package web web-figures test test-release \
        test-package test-asan test-fuzz test-web dos dos-deps dos-zip dos-figures test-dos bench window-cost window-cost-dos soak screenshots clean

all: build

# Installs the Debian packages of $(1) that are missing, quietly; does nothing when all are there.
install-missing = missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq >/dev/null && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing >/dev/null; \
	fi

deps:
	@$(call install-missing,$(PACKAGES))

web-deps:
	@$(call install-missing,$(WEB_PACKAGES))

dos-deps:
	@$(call install-missing,$(DOS_PACKAGES))

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) >/dev/null

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/host/quenz --dir $(BUILD) $(ARGS)

# Under /usr/local, or under DESTDIR=... as given.
install: build
	cmake --install $(BUILD)

# The build that is tested and packaged: Release, configured for /usr.
release: deps
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr $(WERROR) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The web page in build-web/: WebAssembly from $(WEB_BUILD) (Asyncify) and from
# $(WEB_JSPI_BUILD) (for browsers with JSPI), quenz.dat and the generated tables from
# the release build.
web: release web-deps
	cd host/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null
	emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR) \
	  -DQUENZ_NATIVE_BUILD=$(abspath $(RELEASE_BUILD)) -DQUENZ_WEB_DIR=$(abspath $(WEB)) >/dev/null
	cmake --build $(WEB_BUILD) -j $(JOBS)
	emcmake cmake -S . -B $(WEB_JSPI_BUILD) -DCMAKE_BUILD_TYPE=Release $(WERROR) -DQUENZ_WEB_JSPI=ON \
	  -DQUENZ_NATIVE_BUILD=$(abspath $(RELEASE_BUILD)) -DQUENZ_WEB_DIR=$(abspath $(WEB)) >/dev/null
	cmake --build $(WEB_JSPI_BUILD) -j $(JOBS)

# The Debian package, $(RELEASE_BUILD)/quenz_VERSION_ARCH.deb.
package: release
	cd $(RELEASE_BUILD) && cpack -G DEB >/dev/null
	@ls $(RELEASE_BUILD)/quenz_*.deb

test: test-release test-package test-asan test-fuzz test-web test-dos

test-release: release
	cd $(RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS)

test-package: package
	tests/install/check-package $(RELEASE_BUILD)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQUENZ_SANITIZE=ON $(WERROR) >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -LE slow

test-fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target quenz-fuzz-archive quenz-fuzz-uncrunch quenz-fuzz-options quenz-fuzz-keys quenz-fuzz-picture
	tests/fuzz/run-smoke $(FUZZ_BUILD) 30

# The page in headless Chromium against the native headless run: with JSPI, then as a
# browser without it runs the page (the Asyncify module).
test-web: web
	cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null
	node tests/web/page-test.mjs $(WEB) $(RELEASE_BUILD)
	QUENZ_WEB_MODULE=asyncify node tests/web/page-test.mjs $(WEB) $(RELEASE_BUILD)

# The page's sizes, start-up time, CPU time (with the inspector too) and unpaced speed, docs/web.png and
# docs/page-inspector.png.
web-figures: web
	cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null
	node tests/web/figures.mjs $(WEB) $(RELEASE_BUILD) --screenshot docs/web.png --inspector-screenshot docs/page-inspector.png

bench: build
	$(BUILD)/bench/quenz_bench

# The window's CPU time against the least a window front end must do (bench/present.c),
# under Xvfb.
window-cost: build
	bench/window-cost.sh $(BUILD) $(BASELINE)

# The same with DOSBox running QUENZ.EXE beside them, on the same server.
window-cost-dos: build dos
	bench/window-cost.sh $(BUILD) $(BASELINE) 3 $(DOS_BUILD)

# A day of machine time (about 6 million frames), checked frame by frame.
soak: build
	$(BUILD)/tests/soak/quenz-soak 6055000

# The README's pictures, from the headless capture, scaled to the monitor's 4:3 by the
# window's sharp scaler.
screenshots: build
	$(BUILD)/host/quenz --headless --dir $(BUILD) --key 400 \
	  --shot 250:$(BUILD)/presentation.png --shot 560:$(BUILD)/endscreen.png >/dev/null
	mkdir -p docs
	$(BUILD)/host/quenz-scale-png $(BUILD)/presentation.png docs/presentation.png 960x720
	$(BUILD)/host/quenz-scale-png $(BUILD)/endscreen.png docs/endscreen.png 960x720
	@$(call install-missing,$(SCREENSHOT_PACKAGES))
	mkdir -p $(BUILD)/own-photo $(BUILD)/own-clear
	$(BUILD)/tools/quenz-pack title --verbose $(MATE_BACKGROUNDS)/nature/Dune.jpg $(BUILD)/own-photo/quenz.dat
	$(BUILD)/tools/quenz-pack title --verbose $(MATE_BACKGROUNDS)/abstract/Spring.png $(BUILD)/own-clear/quenz.dat
	$(BUILD)/host/quenz --headless --dir $(BUILD)/own-photo --frames 371 --shot 370:$(BUILD)/own-photo.png >/dev/null 2>&1 || [ $$? = 124 ]
	$(BUILD)/host/quenz --headless --dir $(BUILD)/own-clear --frames 251 --shot 250:$(BUILD)/own-clear.png >/dev/null 2>&1 || [ $$? = 124 ]
	$(BUILD)/host/quenz-scale-png $(BUILD)/own-photo.png docs/own-photo.png 960x720
	$(BUILD)/host/quenz-scale-png $(BUILD)/own-clear.png docs/own-clear.png 960x720
	# The window with its inspector on a 1280x720 screen, paused at a frame of the balls,
	# the pointer on the red ball's pixel of the drawn page, kept by a click: its words.
	xvfb-run -a -s "-screen 0 1280x720x24" sh -c '$(BUILD)/host/quenz --dir $(BUILD) --inspect --start 795 --paused & \
	  pid=$$!; sleep 4; xdotool mousemove 515 480 click 1; sleep 1; import -window root docs/inspector.png; kill $$pid'
	# The same stopped inside frame 301 at line 200, 200 scanline steps (Ctrl+L) on.
	xvfb-run -a -s "-screen 0 1280x720x24" sh -c '$(BUILD)/host/quenz --dir $(BUILD) --inspect --start 300 --paused & \
	  pid=$$!; sleep 5; xdotool key --repeat 200 --delay 25 ctrl+l; xdotool mousemove 5 700; sleep 2; \
	  import -window root docs/inspector-stop.png; kill $$pid'
	# The same at 795 with that pixel kept and a break on its writes: the run goes on to
	# the restore that writes its byte, in frame 796.
	xvfb-run -a -s "-screen 0 1280x720x24" sh -c '$(BUILD)/host/quenz --dir $(BUILD) --inspect --start 795 --paused & \
	  pid=$$!; sleep 4; xdotool mousemove 515 480 click 1; sleep 1; xdotool mousemove 687 60 click 1; sleep 1; \
	  xdotool mousemove 548 83 click 1; sleep 2; xdotool mousemove 5 700; sleep 1; \
	  import -window root docs/inspector-write.png; kill $$pid'

include dos/dos.mk

# QUENZ.EXE and QUENZ.DAT in build-dos/.
dos: release dos-deps
	$(MAKE) --no-print-directory $(DOS_BUILD)/QUENZ.EXE $(DOS_BUILD)/QUENZ.DAT $(DOS_BUILD)/TEXTDUMP.COM $(DOS_BUILD)/FAULT.COM $(DOS_BUILD)/NOFPU.COM
	@ls -l $(DOS_BUILD)/QUENZ.EXE

# build-dos/quenz.zip: QUENZ.EXE, QUENZ.DAT, FILE_ID.DIZ and README.TXT.
dos-zip: dos
	$(MAKE) --no-print-directory $(DOS_BUILD)/quenz.zip
	@ls -l $(DOS_BUILD)/quenz.zip

# Sizes, the emulator's CPU time against the window's, the /d band in both.
dos-figures: dos-zip release
	bench/dos-figures.sh $(RELEASE_BUILD) $(DOS_BUILD)

# The executable's own checks, the zip's, and QUENZ.EXE in DOSBox against the model.
test-dos: dos-zip
	tests/dos/check-executable $(DOS_BUILD)
	tests/dos/check-zip $(DOS_BUILD)
	tests/dos/emulator-tests $(DOS_BUILD) $(RELEASE_BUILD)

clean:
	rm -rf $(DOS_BUILD) $(BUILD) $(RELEASE_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WEB_BUILD) $(WEB)
