// Handles, message numbers, styles and records of the window layer.
// Every window of the process lives on the user-interface thread; other
// threads reach it only through wnd_send, which blocks until it is handled.
#pragma once

#include <cstdint>

// These tags are declared but never defined, so each handle alias is a distinct pointer type. Such
// a pointer cannot be dereferenced, and one kind of handle cannot be mixed with another without a
// cast.
struct WindowTag;
struct ModuleTag;
struct FontTag;
struct BitmapTag;
struct IconTag;
struct MenuTag;
struct ImageListTag;
struct TreeItemTag;

// Opaque handles. A window handle is a number that is never reused during a
// run, so a stale handle addresses nothing instead of another window.
using WindowHandle = WindowTag*;
using ModuleHandle = const ModuleTag*;
using FontHandle = FontTag*;
using BitmapHandle = BitmapTag*;
using IconHandle = IconTag*;
using MenuHandle = MenuTag*;
using ImageListHandle = ImageListTag*;
using TreeItemHandle = TreeItemTag*;

using WindowProc = intptr_t (*)(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam);
using DialogProc = intptr_t (*)(WindowHandle dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);
using TimerProc = void (*)(WindowHandle, uint32_t message, uintptr_t timerId, uint32_t time);

// Holds four edges rather than a position and a size.
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct Point {
    int32_t x = 0, y = 0;
};

// Takes bits 0 to 15. For MAKEWPARAM(12, BN_CLICKED) it gives 12, and HIWORD gives 0. Both ignore
// bits above 31 of a 64-bit value.
inline constexpr uint16_t LOWORD(uintptr_t v) {
    return static_cast<uint16_t>(v & 0xFFFF);
}
inline constexpr uint16_t HIWORD(uintptr_t v) {
    return static_cast<uint16_t>((v >> 16) & 0xFFFF);
}
// The inverse of LOWORD and HIWORD: MAKEWPARAM(1001, EN_CHANGE) is 0x030003E9, since 1001 is
// 0x3E9.
inline constexpr uintptr_t MAKEWPARAM(uint16_t lo, uint16_t hi) {
    return (uintptr_t(hi) << 16) | lo;
}

// ---- messages ---------------------------------------------------------
enum : uint32_t {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETREDRAW = 0x000B,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_GETTEXTLENGTH = 0x000E,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_SHOWWINDOW = 0x0018,
    WM_WININICHANGE = 0x001A,
    WM_SETFONT = 0x0030,
    WM_GETFONT = 0x0031,
    WM_COPYDATA = 0x004A,
    WM_NOTIFY = 0x004E,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_VSCROLL = 0x0115,
    WM_CLEAR = 0x0303,
    // Message numbers from here up are free for control-specific meanings. The command bar's TB_
    // messages below are built on this value.
    WM_USER = 0x0400,
};

// WM_VSCROLL low word: scroll to the end
inline constexpr uintptr_t SB_BOTTOM = 7;

// WM_ACTIVATE low word
enum : uint16_t { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };

// edit
enum : uint32_t {
    EM_GETSEL = 0x00B0,
    EM_SETSEL = 0x00B1,
    EM_REPLACESEL = 0x00C2,
    EM_LIMITTEXT = 0x00C5,
};
// button
enum : uint32_t { BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_CLICK = 0x00F5 };
enum : uintptr_t { BST_UNCHECKED = 0, BST_CHECKED = 1 };
// combo box
enum : uint32_t {
    CB_GETEDITSEL = 0x0140,
    CB_ADDSTRING = 0x0143,
    CB_DELETESTRING = 0x0144,
    CB_GETCOUNT = 0x0146,
    CB_GETCURSEL = 0x0147,
    CB_GETLBTEXT = 0x0148,
    CB_GETLBTEXTLEN = 0x0149,
    CB_INSERTSTRING = 0x014A,
    CB_RESETCONTENT = 0x014B,
    CB_SETCURSEL = 0x014E,
    CB_GETITEMDATA = 0x0150,
    CB_SETITEMDATA = 0x0151,
    CB_FINDSTRINGEXACT = 0x0158,
};
// list box
enum : uint32_t {
    LB_ADDSTRING = 0x0180,
    LB_INSERTSTRING = 0x0181,
    LB_DELETESTRING = 0x0182,
    LB_RESETCONTENT = 0x0184,
    LB_SETCURSEL = 0x0186,
    LB_GETCURSEL = 0x0188,
    LB_GETTEXT = 0x0189,
    LB_GETTEXTLEN = 0x018A,
    LB_GETCOUNT = 0x018B,
    LB_GETITEMDATA = 0x0199,
    LB_SETITEMDATA = 0x019A,
    LB_FINDSTRINGEXACT = 0x01A2,
};
// Signed, so it compares directly with the intptr_t that a send returns.
inline constexpr intptr_t CB_ERR = -1;
inline constexpr intptr_t LB_ERR = -1;

// WM_COMMAND notification codes (high word of wParam)
enum : uint16_t {
    // Codes repeat across control kinds: CBN_SELCHANGE and LBN_SELCHANGE are both 1. The high word
    // of wParam only has a meaning together with the sending control, whose id is in LOWORD.
    BN_CLICKED = 0,
    CBN_SELCHANGE = 1,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    CBN_EDITCHANGE = 5,
    EN_CHANGE = 0x0300,
};

// tree view
enum : uint32_t {
    TVM_INSERTITEM = 0x1100,
    TVM_DELETEITEM = 0x1101,
    TVM_EXPAND = 0x1102,
    TVM_GETITEMRECT = 0x1104,
    TVM_GETCOUNT = 0x1105,
    TVM_GETIMAGELIST = 0x1108,
    TVM_SETIMAGELIST = 0x1109,
    TVM_GETNEXTITEM = 0x110A,
    TVM_SELECTITEM = 0x110B,
    TVM_GETITEM = 0x110C,
    TVM_SETITEM = 0x110D,
    TVM_ENSUREVISIBLE = 0x1114,
};
enum : uintptr_t {
    TVGN_ROOT = 0x0,
    TVGN_NEXT = 0x1,
    TVGN_PREVIOUS = 0x2,
    TVGN_PARENT = 0x3,
    TVGN_CHILD = 0x4,
    TVGN_FIRSTVISIBLE = 0x5,
    TVGN_CARET = 0x9,
};
enum : uintptr_t { TVE_COLLAPSE = 1, TVE_EXPAND = 2, TVE_TOGGLE = 3 };
enum : uint32_t {
    // Distinct single bits, combined into TreeItemInfo::mask. For example, TVIF_TEXT | TVIF_PARAM
    // is 0x05.
    TVIF_TEXT = 0x01,
    TVIF_IMAGE = 0x02,
    TVIF_PARAM = 0x04,
    TVIF_STATE = 0x08,
    TVIF_HANDLE = 0x10,
    TVIF_SELECTEDIMAGE = 0x20,
    TVIF_CHILDREN = 0x40,
};
enum : uint32_t { TVIS_SELECTED = 0x02, TVIS_EXPANDED = 0x20 };
enum : uintptr_t { TVSIL_NORMAL = 0 };
// Special insert positions for TreeInsert::insertAfter.
inline TreeItemHandle const TVI_ROOT = reinterpret_cast<TreeItemHandle>(uintptr_t(-0x10000));
inline TreeItemHandle const TVI_FIRST = reinterpret_cast<TreeItemHandle>(uintptr_t(-0x0FFFF));
inline TreeItemHandle const TVI_LAST = reinterpret_cast<TreeItemHandle>(uintptr_t(-0x0FFFE));
inline TreeItemHandle const TVI_SORT = reinterpret_cast<TreeItemHandle>(uintptr_t(-0x0FFFD));

// WM_NOTIFY codes
enum : uint32_t {
    // Negative numbers stored unsigned, so they compare with NotifyHeader::code without a cast.
    // NM_CLICK is -2, TVN_SELCHANGED is -402, and TVN_ITEMEXPANDING and TVN_ITEMEXPANDED are -405
    // and -406.
    NM_CLICK = 0xFFFFFFFEu,
    NM_DBLCLK = 0xFFFFFFFDu,
    NM_RETURN = 0xFFFFFFFCu,
    TVN_SELCHANGED = 0xFFFFFE6Eu,
    TVN_ITEMEXPANDING = 0xFFFFFE6Bu,
    TVN_ITEMEXPANDED = 0xFFFFFE6Au,
};

// command bar (toolbar part)
enum : uint32_t {
    // These give 0x0401, 0x0402, 0x0409 and 0x040A. The numbers could carry another meaning for a
    // different window class, so they mean this only when sent to the command bar.
    TB_ENABLEBUTTON = WM_USER + 1,
    TB_CHECKBUTTON = WM_USER + 2,
    TB_ISBUTTONENABLED = WM_USER + 9,
    TB_ISBUTTONCHECKED = WM_USER + 10,
};

// ---- styles -------------------------------------------------------------
enum : uint32_t {
    // Zero, so OR-ing it into a style adds nothing.
    WS_OVERLAPPED = 0x00000000,
    WS_POPUP = 0x80000000,
    WS_CHILD = 0x40000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    // 0x00C00000 is WS_BORDER | WS_DLGFRAME. To test for it, compare (style & WS_CAPTION) ==
    // WS_CAPTION; a nonzero test also matches either frame bit alone.
    WS_CAPTION = 0x00C00000,
    WS_BORDER = 0x00800000,
    WS_DLGFRAME = 0x00400000,
    WS_VSCROLL = 0x00200000,
    WS_HSCROLL = 0x00100000,
    WS_SYSMENU = 0x00080000,
    WS_GROUP = 0x00020000,
    WS_TABSTOP = 0x00010000,
};
enum : uint32_t {
    WS_EX_TOPMOST = 0x00000008,
    WS_EX_TOOLWINDOW = 0x00000080,
    WS_EX_WINDOWEDGE = 0x00000100,
    WS_EX_CLIENTEDGE = 0x00000200,
};
enum : uint32_t {
    ES_LEFT = 0x0000,
    ES_CENTER = 0x0001,
    ES_MULTILINE = 0x0004,
    ES_PASSWORD = 0x0020,
    ES_AUTOVSCROLL = 0x0040,
    ES_AUTOHSCROLL = 0x0080,
    ES_READONLY = 0x0800,
    ES_WANTRETURN = 0x1000,
    ES_NUMBER = 0x2000,
};
enum : uint32_t {
    // Button kinds are values in the low four bits, not flags. Compare (style & BS_TYPEMASK) with
    // one of them: BS_AUTOCHECKBOX 0x3 & BS_DEFPUSHBUTTON 0x1 is nonzero, so a bit test would
    // misread the kind.
    BS_PUSHBUTTON = 0x0,
    BS_DEFPUSHBUTTON = 0x1,
    BS_CHECKBOX = 0x2,
    BS_AUTOCHECKBOX = 0x3,
    BS_RADIOBUTTON = 0x4,
    BS_GROUPBOX = 0x7,
    BS_AUTORADIOBUTTON = 0x9,
    BS_TYPEMASK = 0xF,
};
enum : uint32_t { SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_ICON = 0x3, SS_BITMAP = 0xE };
enum : uint32_t {
    // The low two bits form one value: CBS_DROPDOWNLIST 0x3 contains the bits of both CBS_SIMPLE
    // and CBS_DROPDOWN.
    CBS_SIMPLE = 0x1,
    CBS_DROPDOWN = 0x2,
    CBS_DROPDOWNLIST = 0x3,
    CBS_AUTOHSCROLL = 0x40,
    CBS_SORT = 0x100,
};
enum : uint32_t { LBS_NOTIFY = 0x1, LBS_SORT = 0x2 };
enum : uint32_t {
    TVS_HASBUTTONS = 0x1,
    TVS_HASLINES = 0x2,
    TVS_LINESATROOT = 0x4,
    TVS_SHOWSELALWAYS = 0x20
};
enum : uint32_t { CS_VREDRAW = 0x1, CS_HREDRAW = 0x2 };

// The bit pattern 0x80000000 read as int, which is -2147483648.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ---- dialogs and message boxes -------------------------------------------
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };
enum : uint32_t {
    // The buttons in the low nibble and the icon in the next one are each one value, not flags.
    // MB_ICONWARNING 0x30 contains the bits of MB_ICONERROR and MB_ICONQUESTION, so mask with
    // MB_TYPEMASK or MB_ICONMASK and compare.
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_TYPEMASK = 0xF,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_ICONMASK = 0xF0,
    MB_SETFOREGROUND = 0x10000,
    MB_TOPMOST = 0x40000,
};

// ---- menus ----------------------------------------------------------------
enum : uint32_t {
    // Three of these names are 0 and only document intent. Lookup by command or by position is
    // decided by the 0x0400 bit alone.
    MF_BYCOMMAND = 0x0000,
    MF_ENABLED = 0x0000,
    MF_UNCHECKED = 0x0000,
    MF_GRAYED = 0x0001,
    MF_DISABLED = 0x0002,
    MF_CHECKED = 0x0008,
    MF_BYPOSITION = 0x0400,
};
// Every bit is set, so it differs from every combination of the MF_ values above, the largest of
// which is 0x040B.
inline constexpr uint32_t MENU_ITEM_MISSING = 0xFFFFFFFFu;

// ---- metrics ----------------------------------------------------------------
enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CYCAPTION = 4,
    SM_CYMENU = 15,
    SM_CXEDGE = 45,
    SM_CYEDGE = 46,
};

// ---- records ----------------------------------------------------------------
struct WindowClass {
    uint32_t style = 0;
    WindowProc proc = nullptr;
    ModuleHandle module = nullptr;
    IconHandle icon = nullptr;
    const char16_t* className = nullptr;
};

// WM_COPYDATA: lParam points at this record for the duration of the send.
struct CopyData {
    uintptr_t dwData = 0;
    uint32_t cbData = 0;
    const void* lpData = nullptr;
};

// Head of every WM_NOTIFY record.
struct NotifyHeader {
    WindowHandle hwndFrom = nullptr;
    uintptr_t idFrom = 0;
    uint32_t code = 0;
};

struct TreeItemInfo {
    // Holds TVIF_ bits.
    uint32_t mask = 0;
    TreeItemHandle item = nullptr;
    // stateMask holds the TVIS_ bits of state that apply.
    uint32_t state = 0;
    uint32_t stateMask = 0;
    char16_t* text = nullptr; // set: terminated text; get: buffer of textMax
    int textMax = 0;
    int image = 0;
    int selectedImage = 0;
    int children = 0;
    intptr_t param = 0;
};

// TVM_GETITEMRECT: the item in, its row out (the tree's own coordinates).
struct TreeItemRect {
    TreeItemHandle item = nullptr;
    Rect rect;
};

struct TreeInsert {
    TreeItemHandle parent = nullptr;      // null or TVI_ROOT: a root item
    TreeItemHandle insertAfter = nullptr; // an item, TVI_FIRST, TVI_LAST or TVI_SORT
    TreeItemInfo item;
};

// hdr comes first, so a WM_NOTIFY record can be read as NotifyHeader to check code, and only then
// as TreeNotify.
struct TreeNotify {
    NotifyHeader hdr;
    uintptr_t action = 0; // TVE_* for expand notices
    TreeItemInfo itemOld;
    TreeItemInfo itemNew;
};

// A logical font; height < 0 is the character height in pixels, > 0 the cell
// height, 0 the default.
struct LogFont {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    // FW_NORMAL (400) and FW_BOLD (700) are defined below.
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    // 256 units including the terminator, so a face name holds at most 255 characters.
    char16_t faceName[256] = {};
};
inline constexpr uint8_t DEFAULT_CHARSET = 1;
inline constexpr int32_t FW_NORMAL = 400;
inline constexpr int32_t FW_BOLD = 700;

// Virtual key numbers as delivered in WM_KEYDOWN / WM_KEYUP.
enum : uint32_t {
    KEY_BACK = 0x08,
    KEY_TAB = 0x09,
    KEY_RETURN = 0x0D,
    KEY_CONTROL = 0x11,
    KEY_ESCAPE = 0x1B,
    KEY_SPACE = 0x20,
    // The four arrows are consecutive, 0x25 to 0x28, so one range test covers them all.
    KEY_LEFT = 0x25,
    KEY_UP = 0x26,
    KEY_RIGHT = 0x27,
    KEY_DOWN = 0x28,
};
