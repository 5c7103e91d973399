/*
 * Turns a snapshot of a process into an ELF core file. BuildCoreNotes packs the thread and process
 * records into one block of notes; WriteCoreFile makes sections from that block and the saved
 * memory, lets libelf place them, and then fills in program headers that point at those places.
 * libelf keeps pointers to the section bytes rather than copies, so the notes, the section names
 * and the snapshot must stay unchanged until the last elf_update.
 */
#include "diag/core_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <elf.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/procfs.h>
#include <sys/user.h>

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#endif

// Appends one note: header, name, descriptor, the last two each padded with zeros to a multiple of
// 4. The header holds the unpadded sizes. Padding is worked out from the whole string's length, so
// `out` must hold only complete notes. In an empty string the header takes 12 bytes and the name
// 5, making 17, so the descriptor starts at 20.
void AppendNote(std::string& out, uint32_t type, const void* desc, size_t size)
{
    static const char kName[] = "CORE";
    Elf64_Nhdr h{};
    h.n_namesz = sizeof kName;
    h.n_descsz = static_cast<Elf64_Word>(size);
    h.n_type = type;
    out.append(reinterpret_cast<const char*>(&h), sizeof h);
    out.append(kName, sizeof kName);
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
    out.append(static_cast<const char*>(desc), size);
    out.resize((out.size() + 3) & ~size_t{3}, '\0');
}

void AppendNote(std::string& out, uint32_t type, const std::string& desc)
{
    AppendNote(out, type, desc.data(), desc.size());
}

template <typename T>
void Put(std::string& out, T value)
{
    // Writes the value's raw bytes in host order; callers name the type so that the field's width
    // is fixed.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string PrStatus(const ProcessSnapshot& snap, const ThreadSnapshot& t, bool crashed)
{
    elf_prstatus st;
    std::memset(&st, 0, sizeof st);
    // The crashed thread reports the signal of the whole process, any other thread its own.
    const int sig = crashed ? snap.signal : t.signal;
    st.pr_info.si_signo = sig;
    st.pr_cursig = static_cast<short>(sig);
    st.pr_pid = t.tid;
    st.pr_ppid = snap.ppid;
    st.pr_pgrp = snap.pgrp;
    st.pr_sid = snap.sid;
    // The smaller size wins: a short register block leaves the rest zero, a long one is cut.
    std::memcpy(&st.pr_reg, t.regs.data(), std::min(t.regs.size(), sizeof st.pr_reg));
    // Uses the same test as BuildCoreNotes, so the flag agrees with whether an NT_FPREGSET note
    // follows.
    st.pr_fpvalid = t.fpregs.empty() ? 0 : 1;
    return std::string(reinterpret_cast<const char*>(&st), sizeof st);
}

std::string PrPsInfo(const ProcessSnapshot& snap)
{
    elf_prpsinfo ps;
    std::memset(&ps, 0, sizeof ps);
    ps.pr_state = 0;
    ps.pr_sname = 'R';
    ps.pr_uid = snap.uid;
    ps.pr_gid = snap.gid;
    ps.pr_pid = snap.pid;
    ps.pr_ppid = snap.ppid;
    ps.pr_pgrp = snap.pgrp;
    ps.pr_sid = snap.sid;
    // Copying one byte less than the field holds keeps the zero set by memset as the terminator,
    // however long the name is.
    std::strncpy(ps.pr_fname, snap.command.c_str(), sizeof ps.pr_fname - 1);
    // Only the program's name: its arguments may carry a password.
    std::strncpy(ps.pr_psargs, snap.firstArgument.c_str(), sizeof ps.pr_psargs - 1);
    return std::string(reinterpret_cast<const char*>(&ps), sizeof ps);
}

// Builds the NT_FILE descriptor: the count and page size, then three numbers for each mapping,
// then the paths. Readers pair paths with ranges by position, so both loops must visit the files
// in the same order.
std::string FileNote(const ProcessSnapshot& snap)
{
    std::string desc;
    Put<uint64_t>(desc, snap.files.size());
    Put<uint64_t>(desc, snap.pageSize);
    for (const FileMapping& f : snap.files) {
        Put<uint64_t>(desc, f.start);
        Put<uint64_t>(desc, f.end);
        // The offset is stored in pages: 8192 with a page size of 4096 becomes 2.
        Put<uint64_t>(desc, f.offset / snap.pageSize);
    }
    for (const FileMapping& f : snap.files)
        desc.append(f.path.c_str(), f.path.size() + 1);
    return desc;
}

// Releases the libelf descriptor on each return path of WriteCoreFile. The file descriptor stays
// open and remains the caller's.
class ElfHandle {
public:
    explicit ElfHandle(Elf* e) : m_elf(e) {}
    ~ElfHandle()
    {
        if (m_elf)
            elf_end(m_elf);
    }
    Elf* get() const { return m_elf; }

private:
    Elf* m_elf;
};

// Adds libelf's text for its most recent error, so call it before any other libelf call. `error`
// must not be null.
bool Fail(std::string* error, const char* what)
{
    *error = std::string(what) + ": " + elf_errmsg(-1);
    return false;
}

} // namespace

std::string BuildCoreNotes(const ProcessSnapshot& snap)
{
    std::string notes;
    // Order matters: readers attach a register note to the NT_PRSTATUS before it, and thread 0 is
    // treated as the crashed one. The process-wide notes are written along with thread 0, so a
    // snapshot without threads gives an empty block.
    for (size_t i = 0; i < snap.threads.size(); ++i) {
        const ThreadSnapshot& t = snap.threads[i];
        AppendNote(notes, NT_PRSTATUS, PrStatus(snap, t, i == 0));
        if (i == 0) {
            AppendNote(notes, NT_PRPSINFO, PrPsInfo(snap));
            if (!snap.siginfo.empty())
                AppendNote(notes, NT_SIGINFO, snap.siginfo);
            if (!snap.auxv.empty())
                AppendNote(notes, NT_AUXV, snap.auxv);
            AppendNote(notes, NT_FILE, FileNote(snap));
        }
        if (!t.fpregs.empty())
            AppendNote(notes, NT_FPREGSET, t.fpregs);
    }
    return notes;
}

bool WriteCoreFile(int fd, const ProcessSnapshot& snap, std::string* error)
{
    // libelf requires this call before any other.
    if (elf_version(EV_CURRENT) == EV_NONE)
        return Fail(error, "libelf");
    ElfHandle elf(elf_begin(fd, ELF_C_WRITE, nullptr));
    if (!elf.get())
        return Fail(error, "elf_begin");
    if (!gelf_newehdr(elf.get(), ELFCLASS64))
        return Fail(error, "gelf_newehdr");
    GElf_Ehdr ehdr;
    gelf_getehdr(elf.get(), &ehdr);
    ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
    ehdr.e_ident[EI_OSABI] = ELFOSABI_NONE;
    ehdr.e_type = ET_CORE;
    ehdr.e_machine = kMachine;
    ehdr.e_version = EV_CURRENT;

    const std::string notes = BuildCoreNotes(snap);
    // Section names, so that tools listing the sections say what each one is.
    const std::string names = std::string("\0", 1) + "note0" + '\0' + "load" + '\0' + ".shstrtab" + '\0';
    // Offsets into `names`, to be changed together with it: byte 0 is the empty name, "note0" and
    // its zero fill 1 to 6, "load" and its zero fill 7 to 11.
    constexpr size_t kNoteName = 1, kLoadName = 7, kStrtabName = 12;

    auto addSection = [&](const void* buf, size_t size, Elf64_Word type, Elf64_Xword flags, uint64_t addr,
                          size_t nameOffset, size_t align) -> Elf_Scn* {
        Elf_Scn* scn = elf_newscn(elf.get());
        if (!scn)
            return nullptr;
        Elf_Data* data = elf_newdata(scn);
        if (!data)
            return nullptr;
        data->d_buf = const_cast<void*>(buf);
        data->d_size = size;
        // Plain bytes are written without conversion; the notes already have their final layout.
        data->d_type = ELF_T_BYTE;
        data->d_align = align;
        data->d_version = EV_CURRENT;
        GElf_Shdr shdr;
        gelf_getshdr(scn, &shdr);
        shdr.sh_name = static_cast<Elf64_Word>(nameOffset);
        shdr.sh_type = type;
        shdr.sh_flags = flags;
        shdr.sh_addr = addr;
        shdr.sh_addralign = align;
        gelf_update_shdr(scn, &shdr);
        return scn;
    };

    Elf_Scn* noteScn = addSection(notes.data(), notes.size(), SHT_NOTE, 0, 0, kNoteName, 4);
    // Sections only for the segments whose bytes the dump keeps, aligned to pages as in the
    // kernel's cores (readers map file offsets and addresses page by page).
    std::vector<Elf_Scn*> loadScns(snap.segments.size(), nullptr);
    bool sectionsMade = noteScn != nullptr;
    for (size_t i = 0; i < snap.segments.size(); ++i) {
        const CoreSegment& seg = snap.segments[i];
        if (seg.bytes.empty())
            continue;
        loadScns[i] = addSection(seg.bytes.data(), seg.bytes.size(), SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, seg.start,
                                 kLoadName, snap.pageSize);
        // A null entry also stands for a segment without bytes, so a failed section has to be
        // remembered separately.
        sectionsMade = sectionsMade && loadScns[i] != nullptr;
    }
    Elf_Scn* strScn = addSection(names.data(), names.size(), SHT_STRTAB, 0, 0, kStrtabName, 1);
    if (!sectionsMade || !strScn)
        return Fail(error, "elf_newscn");
    // `ehdr` is a local copy; libelf sees the fields set above only through gelf_update_ehdr.
    ehdr.e_shstrndx = static_cast<Elf64_Half>(elf_ndxscn(strScn));
    if (!gelf_update_ehdr(elf.get(), &ehdr))
        return Fail(error, "gelf_update_ehdr");

    // One header for the notes plus one for each segment. The table must have its full size before
    // the layout, since it takes up room in the file.
    if (!gelf_newphdr(elf.get(), 1 + snap.segments.size()))
        return Fail(error, "gelf_newphdr");
    // Lay the file out first: the program headers point at where libelf puts each section.
    if (elf_update(elf.get(), ELF_C_NULL) < 0)
        return Fail(error, "elf_update");
    // Gives a meaningful offset only after the layout pass above.
    auto offsetOf = [](Elf_Scn* scn) {
        GElf_Shdr shdr;
        gelf_getshdr(scn, &shdr);
        return shdr.sh_offset;
    };
    GElf_Phdr ph{};
    ph.p_type = PT_NOTE;
    ph.p_offset = offsetOf(noteScn);
    ph.p_filesz = notes.size();
    ph.p_align = 4;
    if (!gelf_update_phdr(elf.get(), 0, &ph))
        return Fail(error, "gelf_update_phdr");
    // A segment without bytes points where the next bytes are, as in the kernel's cores: readers
    // take a segment's file offset as the place its successors continue from.
    std::vector<GElf_Off> offsets(snap.segments.size());
    // The starting value serves segments without bytes that have no saved segment after them: at
    // least the end of the notes, and one page past the start of the furthest load section.
    GElf_Off next = offsetOf(noteScn) + notes.size();
    for (Elf_Scn* scn : loadScns)
        if (scn)
            next = std::max<GElf_Off>(next, offsetOf(scn) + snap.pageSize);
    // Walks backwards so that an empty segment takes the offset of the next saved one. With `next`
    // at 0x2000 and three segments of which only the middle has bytes, at 0x1000, the offsets
    // become 0x1000, 0x1000 and 0x2000.
    for (size_t i = snap.segments.size(); i-- > 0;) {
        if (loadScns[i])
            next = offsetOf(loadScns[i]);
        offsets[i] = next;
    }
    for (size_t i = 0; i < snap.segments.size(); ++i) {
        const CoreSegment& seg = snap.segments[i];
        GElf_Phdr load{};
        load.p_type = PT_LOAD;
        load.p_flags = PF_R | PF_W;
        load.p_offset = offsets[i];
        load.p_vaddr = seg.start;
        // For a segment without saved bytes the file size is 0 while the memory size stays, which
        // tells a reader that the range existed but its contents are not in the file.
        load.p_filesz = seg.bytes.size();
        load.p_memsz = seg.size;
        load.p_align = snap.pageSize;
        // Header 0 is the note header, so segment i goes to i + 1.
        if (!gelf_update_phdr(elf.get(), static_cast<int>(i + 1), &load))
            return Fail(error, "gelf_update_phdr");
    }
    // Only this call writes the file; the earlier one just computed the layout.
    if (elf_update(elf.get(), ELF_C_WRITE) < 0)
        return Fail(error, "elf_update");
    return true;
}
