; The setup program of the monitor for Windows (makensis, NSIS 3).
;
; Installs for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\tavrelon-monitor: the program (one static
; executable), its licence and the licences of the libraries built into it,
; and the program's source; a Start-menu entry and a desktop shortcut; an
; uninstaller listed in Windows' installed programs. The uninstaller removes
; all of that and leaves the journals (%LOCALAPPDATA%\tavrelon-monitor\journal),
; which are the user's readings.
;
; Given on makensis' command line (packaging/windows/CMakeLists.txt):
;   VERSION     the program's version, 1.0.0
;   EXE         the program, tavrelon-monitor.exe
;   LICENSE     the program's licence (the project's LICENSE)
;   LICENSES    the folder of the libraries' licences and README.txt
;   SOURCE      the program's source archive, tavrelon-monitor-<version>-src.tar.gz
;   OUTFILE     the setup program to write

Unicode true
; The 64-bit stub: the program is 64-bit, and a 64-bit-only wine runs no
; 32-bit stub.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!define APPNAME "Tavrelon-传感器实时监测软件"
!define APPKEY "tavrelon-monitor"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APPKEY}"

Name "${APPNAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APPKEY}"
; An update goes where the previous version went.
InstallDirRegKey HKCU "${UNINSTKEY}" "InstallLocation"
BrandingText "${APPNAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APPNAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${APPNAME} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Tavrelon developers, MIT licence"

!include "MUI2.nsh"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tavrelon-monitor.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetShellVarContext current
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "/oname=tavrelon-monitor.exe" "${EXE}"
    File "/oname=LICENSE.txt" "${LICENSE}"
    ; The libraries' licence texts, and the note on building the program
    ; against another Qt that the LGPL asks for.
    SetOutPath "$INSTDIR\licenses"
    File "${LICENSES}\*.txt"
    SetOutPath "$INSTDIR\source"
    File "${SOURCE}"
    SetOutPath "$INSTDIR"

    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\${APPNAME}.lnk" "$INSTDIR\tavrelon-monitor.exe"
    CreateShortcut "$DESKTOP\${APPNAME}.lnk" "$INSTDIR\tavrelon-monitor.exe"

    WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${APPNAME}"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Tavrelon"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\tavrelon-monitor.exe"
    WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
    ; Kilobytes, for the list of installed programs.
    SectionGetSize 0 $0
    WriteRegDWORD HKCU "${UNINSTKEY}" "EstimatedSize" $0
SectionEnd

; Only what the setup program put there goes: the folder may have been one
; the user chose, with files of their own in it.
Section "Uninstall"
    Delete "$DESKTOP\${APPNAME}.lnk"
    Delete "$SMPROGRAMS\${APPNAME}.lnk"
    DeleteRegKey HKCU "${UNINSTKEY}"

    Delete "$INSTDIR\tavrelon-monitor.exe"
    Delete "$INSTDIR\LICENSE.txt"
    RMDir /r "$INSTDIR\licenses"
    RMDir /r "$INSTDIR\source"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ; Windows' folder of programs installed for one user; the setup program
    ; made it when it was not there yet, and it goes when nothing is left in it.
    RMDir "$LOCALAPPDATA\Programs"
    ; %LOCALAPPDATA%\tavrelon-monitor holds the journals: it stays.
SectionEnd
