; The Windows installer of Plumo: installs the program's folder (plumomain.exe with its DLLs,
; locale, icons, aria2c.exe, ffmpeg.exe, tray\ and the updater's marker file) into the user's
; own program folder, with a Start-menu entry and an uninstaller. No administrator rights.
;
;   makensis -DSOURCE_DIR=FOLDER -DVERSION=2025.10.14 -DOUTFILE=plumo-windows-setup-amd64.exe
; (tools/windows-layout and tools/windows-installer run it so). The file lists come from
; tools/windows-installer-lists, run while this is read: every file of FOLDER is installed
; where it lies, and the uninstaller removes exactly those.
;
; Besides the usual /S and /D=<folder>, it takes the options the program's own update starts
; it with, so that an update runs without a question and starts Plumo again when it is done:
;   /SILENT             no window (the same as /S)
;   /SUPPRESSMSGBOXES   every message box takes its default answer
;   /SP-                no question before the installation (there is none: accepted)
;   /NOICONS            no Start-menu entry is made (one left by an earlier installation stays)
;   /MERGETASKS="..."   a comma-separated list of tasks; "desktopicon" makes a desktop icon,
;                       "!desktopicon" (and the default) makes none

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!ifndef SOURCE_DIR
  !error "SOURCE_DIR (the folder to install) is not defined"
!endif
!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined"
!endif

!tempfile LISTS
!system '"${__FILEDIR__}/../../tools/windows-installer-lists" "${SOURCE_DIR}" "${VERSION}" "${LISTS}"' = 0
!include "${LISTS}.version.nsh"

!define PRODUCT "Plumo"
!define PROGRAM "plumomain.exe"
!define UNINSTALLER "uninstall.exe"
!define SETTINGS_KEY "Software\Plumo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Plumo"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${NUMERIC_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "GPL-3.0-or-later"

Var MakeStartMenuEntry
Var MakeDesktopIcon

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

; "desktopicon" in a comma-separated /MERGETASKS list turns the desktop icon on,
; "!desktopicon" off; other tasks are not known here and are passed over.
Function ReadMergeTasks
  Exch $0  ; what is left of the list
  Push $1  ; the task being read
  Push $2  ; the next character
  StrCpy $1 ""
  ${Do}
    StrCpy $2 $0 1
    StrCpy $0 $0 "" 1
    ${If} $2 == ","
    ${OrIf} $2 == ""
      ${If} $1 == "desktopicon"
        StrCpy $MakeDesktopIcon 1
      ${ElseIf} $1 == "!desktopicon"
        StrCpy $MakeDesktopIcon 0
      ${EndIf}
      StrCpy $1 ""
      ${If} $2 == ""
        ${Break}
      ${EndIf}
    ${ElseIf} $2 != " "
    ${AndIf} $2 != '"'
    ${AndIf} $2 != "\"
      ; (quotes and escapes of the command line are no part of a task's name)
      StrCpy $1 "$1$2"
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

Function .onInit
  StrCpy $MakeStartMenuEntry 1
  StrCpy $MakeDesktopIcon 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/SILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/VERYSILENT" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  ; A silent installer answers every message box with its /SD default already, so
  ; /SUPPRESSMSGBOXES asks for nothing more; /SP- has no question to skip.
  ClearErrors
  ${GetOptions} $R0 "/NOICONS" $R1
  ${IfNot} ${Errors}
    StrCpy $MakeStartMenuEntry 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/MERGETASKS=" $R1
  ${IfNot} ${Errors}
    Push $R1
    Call ReadMergeTasks
  ${EndIf}
FunctionEnd

; An update starts the installer as Plumo ends: wait a little while its program file is still
; held, rather than fail to replace it.
Function WaitForRunningPlumo
  Push $0
  Push $1
  StrCpy $1 0
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
  Pop $1
  Pop $0
FunctionEnd

Section "Plumo" SectionProgram
  SectionIn RO
  Call WaitForRunningPlumo
  SetOverwrite on
  !include "${LISTS}.files.nsh"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Shortcuts start the program in its own folder, where it finds everything beside it.
  SetShellVarContext current
  ${If} $MakeStartMenuEntry == 1
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  ${EndIf}
  ${If} $MakeDesktopIcon == 1
    CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; Only what the installer put there goes: the folder may have been chosen as one that
  ; holds other files too.
  !include "${LISTS}.remove.nsh"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"

  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd

!delfile "${LISTS}"
!delfile "${LISTS}.files.nsh"
!delfile "${LISTS}.remove.nsh"
!delfile "${LISTS}.version.nsh"
