# QUENZ.EXE: the program's modules built a second time, for a 386 under DOS, with GCC's
# -m16 (386 instructions in real mode), the seam as dos/ defines it (its hardware
# services and run time), and the linker script dos/quenz.ld. The credits and quenz.dat come from the
# release build, whose tools make them.

DOS_BUILD ?= build-dos
DOS_CXX   ?= g++
DOS_LD    ?= ld
DOS_OBJCOPY ?= objcopy

# The program's modules as program/modules lists them.
DOS_MODULES := $(shell cat program/modules)
DOS_SOURCES := $(foreach m,$(DOS_MODULES),$(wildcard program/$(m)/*.cpp)) $(wildcard dos/*.cpp)
DOS_CREDITS := $(RELEASE_BUILD)/generated/endscreen/credits_data.cpp

# No coprocessor instructions from the compiler (soft-float calls into the run time's
# real arithmetic, which has its own for a machine with a coprocessor),
# no string instructions from the compiler (they would address with 16-bit SI and DI),
# nothing that needs a C++ run time beyond the one here.
DOS_FLAGS := -m16 -march=i386 -mtune=i386 -msoft-float -mno-mmx -mno-sse \
             -mpreferred-stack-boundary=2 -mstringop-strategy=libcall \
             -ffreestanding -fno-pic -fno-pie -fno-exceptions -fno-rtti \
             -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics \
             -fno-stack-protector -fno-common -ffunction-sections -fdata-sections \
             -O2 -std=c++20 -Wall -Wextra -Wno-sign-conversion -Werror
# The program sees the seam with DOS's side of it and nothing else; dos/ sees itself too.
DOS_PROGRAM_INCLUDES := -Iprogram -Idos/seam
$(DOS_BUILD)/obj/dos/%.o: DOS_INCLUDES := -I. $(DOS_PROGRAM_INCLUDES)
$(DOS_BUILD)/obj/program/%.o $(DOS_BUILD)/obj/credits_data.o: DOS_INCLUDES := $(DOS_PROGRAM_INCLUDES)

DOS_OBJECTS := $(patsubst %.cpp,$(DOS_BUILD)/obj/%.o,$(DOS_SOURCES)) \
               $(DOS_BUILD)/obj/credits_data.o $(DOS_BUILD)/obj/dos/start.o

$(DOS_BUILD)/obj/%.o: %.cpp $(wildcard dos/*.h dos/seam/*.h program/seam/*.h)
	@mkdir -p $(dir $@)
	$(DOS_CXX) $(DOS_FLAGS) $(DOS_INCLUDES) -MMD -c $< -o $@

$(DOS_BUILD)/obj/credits_data.o: $(DOS_CREDITS)
	@mkdir -p $(dir $@)
	$(DOS_CXX) $(DOS_FLAGS) $(DOS_INCLUDES) -c $< -o $@

$(DOS_BUILD)/obj/dos/start.o: dos/start.S
	@mkdir -p $(dir $@)
	$(DOS_CXX) -m16 -c $< -o $@

$(DOS_BUILD)/quenz.elf: $(DOS_OBJECTS) dos/quenz.ld
	$(DOS_LD) -m elf_i386 -T dos/quenz.ld --gc-sections --no-warn-rwx-segments -Map $(DOS_BUILD)/quenz.map -o $@ $(DOS_OBJECTS)

$(DOS_BUILD)/QUENZ.EXE: $(DOS_BUILD)/quenz.elf
	$(DOS_OBJCOPY) -O binary $< $@

$(DOS_BUILD)/QUENZ.DAT: $(RELEASE_BUILD)/quenz.dat
	cp $< $@

# The B800h dump the emulator tests run after QUENZ.EXE: TEXTDUMP.COM FILE.
$(DOS_BUILD)/obj/dos/textdump.o: dos/textdump.S
	@mkdir -p $(dir $@)
	$(DOS_CXX) -m16 -c $< -o $@

$(DOS_BUILD)/TEXTDUMP.COM: $(DOS_BUILD)/obj/dos/textdump.o
	$(DOS_LD) -m elf_i386 -Ttext=0x100 -e 0x100 --oformat binary -o $@ $<

# The resident program that raises a processor fault while QUENZ.EXE runs (FAULT.COM
# D|U), and the one that makes the machine one without a coprocessor (NOFPU.COM).
$(DOS_BUILD)/obj/dos/%.o: dos/%.S
	@mkdir -p $(dir $@)
	$(DOS_CXX) -m16 -c $< -o $@

$(DOS_BUILD)/FAULT.COM: $(DOS_BUILD)/obj/dos/fault.o
	$(DOS_LD) -m elf_i386 -Ttext=0x100 -e 0x100 --oformat binary -o $@ $<
$(DOS_BUILD)/NOFPU.COM: $(DOS_BUILD)/obj/dos/nofpu.o
	$(DOS_LD) -m elf_i386 -Ttext=0x100 -e 0x100 --oformat binary -o $@ $<

-include $(DOS_OBJECTS:.o=.d)

# The release: the program, its data, FILE_ID.DIZ and README.TXT in code page 437 with
# CR LF line ends, as DOS releases are shared.
$(DOS_BUILD)/FILE_ID.DIZ: dos/file_id.diz
	iconv -f UTF-8 -t CP437 $< | sed 's/$$/\r/' > $@
$(DOS_BUILD)/README.TXT: dos/readme.txt
	iconv -f UTF-8 -t CP437 $< | sed 's/$$/\r/' > $@
# Dated the last commit, so that every build of a commit gives the same bytes; made
# every time, as a new commit changes its dates and nothing else make can see.
DOS_ZIP_FILES := $(addprefix $(DOS_BUILD)/,QUENZ.EXE QUENZ.DAT FILE_ID.DIZ README.TXT)
.PHONY: dos-zip-dated
$(DOS_BUILD)/quenz.zip: $(DOS_ZIP_FILES) dos/zip.sh dos-zip-dated
	dos/zip.sh $@ $(DOS_ZIP_FILES)
