; The installer: one 32-bit program holding both modules; installs the one that fits the running Windows.
;
; makensis defines (scripts/make-installer passes them): VERSION ("1.2.3"), MODULE32 and MODULE64 (the
; two builds of VOLANT.SCR), ICON, LICENSE_FILE, OUTFILE.
;
; Per machine: the module goes into the system folder, where the screen saver settings list it; the
; uninstaller and the uninstall entry go into the 64-bit places on 64-bit Windows (the uninstaller's
; folder is /D= when given, else the earlier install's, else Program Files). The current user's
; screen saver is set to it unless the second section is unticked or /NOACTIVATE is given; the saver
; chosen before is kept in the uninstall entry and put back by the uninstaller, if the user's saver is
; then still this one.
;
; A module that runs (the saver, its preview in the screen saver settings, its settings dialog) can be
; neither written nor deleted. Its replacement, or its removal, is then left to the next start of
; Windows (a pending rename), after asking whether to try again; silently it is left at once. Either
; program then ends with 3010, the exit code of an install that needs a restart.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define PRODUCT "VOLANT.SCR"
!define PUBLISHER "The VOLANT.SCR authors"
!define MODULE_NAME "VOLANT.SCR"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VOLANT.SCR"
!define DESKTOP_KEY "Control Panel\Desktop"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "${PRODUCT}"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileDescription "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=1033 LegalCopyright "Copyright (c) 2026 ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

LangString ModuleRunningInstall ${LANG_ENGLISH} "The screen saver ${MODULE_NAME} is running, so its file \
cannot be replaced now. It runs while the screen saver shows, and also in the preview and the \
settings of the screen saver settings.$\r$\n$\r$\nYes: try again (end the screen saver first).$\r$\n\
No: finish the installation when Windows restarts next."
LangString ModuleRunningUninstall ${LANG_ENGLISH} "The screen saver ${MODULE_NAME} is running, so its file \
cannot be removed now. It runs while the screen saver shows, and also in the preview and the \
settings of the screen saver settings.$\r$\n$\r$\nYes: try again (end the screen saver first).$\r$\n\
No: remove it when Windows restarts next."
LangString ModuleAtRestart ${LANG_ENGLISH} "${MODULE_NAME} is running: the new version takes its place when \
Windows restarts."
LangString ModuleGoneAtRestart ${LANG_ENGLISH} "${MODULE_NAME} is running: it is removed when Windows restarts."

Var upgrade       ; "1" when an entry of an earlier install is there
Var install_kib   ; what the install puts on disk, in KiB: the components page and the entry show it

!define ERROR_SUCCESS_REBOOT_REQUIRED 3010

; 64-bit Windows: the real System32 (no file-system redirection) and the 64-bit registry view, both for
; copying and for forming the module's path.
!macro UseNativeViews
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    SetRegView 64
  ${EndIf}
!macroend

; Pushes "1" when the value of SCRNSAVE.EXE names this module (by its file name, as the settings may
; store a long or a short path), "0" otherwise.
!macro IsOurSaver un
Function ${un}IsOurSaver
  Push $0
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${GetFileName} $0 $0
  ${If} $0 == "${MODULE_NAME}"
    StrCpy $0 "1"
  ${Else}
    StrCpy $0 "0"
  ${EndIf}
  Exch $0
FunctionEnd
!macroend
!insertmacro IsOurSaver ""
!insertmacro IsOurSaver "un."

; Keeps the user's saver settings of now in the uninstall entry (a value absent now is absent there).
Function RememberCurrentSaver
  Push $0
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "PreviousScreenSaver"
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "PreviousScreenSaveActive"
  ClearErrors
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${IfNot} ${Errors}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousScreenSaver" $0
  ${EndIf}
  ClearErrors
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
  ${IfNot} ${Errors}
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousScreenSaveActive" $0
  ${EndIf}
  Pop $0
FunctionEnd

; Puts the module in place; while it runs (its file cannot be opened for writing), the new file waits
; beside it under a temporary name, to be renamed over it at the next start of Windows.
!macro PlaceModule source
  SetOverwrite try
  ${Do}
    ClearErrors
    File "/oname=$SYSDIR\${MODULE_NAME}" "${source}"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(ModuleRunningInstall)" /SD IDNO IDYES`
      GetTempFileName $0 "$SYSDIR"
      SetOverwrite on
      File "/oname=$0" "${source}"
      Rename /REBOOTOK "$0" "$SYSDIR\${MODULE_NAME}"
      WriteRegStr HKLM "${UNINSTALL_KEY}" "WaitingModule" "$0"
      DetailPrint "$(ModuleAtRestart)"
      ${ExitDo}
    ${EndIf}
  ${Loop}
  SetOverwrite on
!macroend

; The module an earlier install left waiting for a restart that has not come yet (its name kept in the
; entry) must not take the place of what this install or uninstall leaves: it goes now, and its pending
; rename then finds nothing.
!macro ForgetWaitingModule un
Function ${un}ForgetWaitingModule
  Push $0
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "WaitingModule"
  ${If} $0 != ""
    Delete "$0"
  ${EndIf}
  DeleteRegValue HKLM "${UNINSTALL_KEY}" "WaitingModule"
  ClearErrors
  Pop $0
FunctionEnd
!macroend
!insertmacro ForgetWaitingModule ""
!insertmacro ForgetWaitingModule "un."

; Pushes the size of a file in KiB, rounded up (a file takes whole KiB on disk).
Function FileKiB
  Exch $0
  Push $1
  FileOpen $1 $0 r
  FileSeek $1 0 END $0
  FileClose $1
  IntOp $0 $0 + 1023
  IntOp $0 $0 / 1024
  Pop $1
  Exch $0
FunctionEnd

; Sets install_kib from the files themselves: this Windows' module and the uninstaller, written into
; the plug-ins folder once for their sizes.
Function MeasureInstall
  InitPluginsDir
  ${If} ${RunningX64}
    File "/oname=$PLUGINSDIR\${MODULE_NAME}" "${MODULE64}"
  ${Else}
    File "/oname=$PLUGINSDIR\${MODULE_NAME}" "${MODULE32}"
  ${EndIf}
  WriteUninstaller "$PLUGINSDIR\uninstall.exe"
  Push "$PLUGINSDIR\${MODULE_NAME}"
  Call FileKiB
  Pop $install_kib
  Push "$PLUGINSDIR\uninstall.exe"
  Call FileKiB
  Pop $0
  IntOp $install_kib $install_kib + $0
  Delete "$PLUGINSDIR\${MODULE_NAME}"
  Delete "$PLUGINSDIR\uninstall.exe"
FunctionEnd

Section "${PRODUCT} (required)" SecModule
  SectionIn RO
  !insertmacro UseNativeViews
  Call ForgetWaitingModule
  ${If} ${RunningX64}
    !insertmacro PlaceModule "${MODULE64}"
  ${Else}
    !insertmacro PlaceModule "${MODULE32}"
  ${EndIf}
  CreateDirectory "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The saver of now is what the uninstaller puts back, taken once at the first install.
  Call IsOurSaver
  Pop $0
  ${If} $upgrade != "1"
  ${AndIf} $0 != "1"
    Call RememberCurrentSaver
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$SYSDIR\${MODULE_NAME},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size Apps shows, the same figure as the components page's (the module in System32 may still
  ; be the earlier one, waiting for the restart).
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $install_kib
SectionEnd

Section "Make it my screen saver" SecActivate
  !insertmacro UseNativeViews
  Call IsOurSaver
  Pop $0
  ${If} $0 != "1"
    Call RememberCurrentSaver
  ${EndIf}
  ; The settings store the short path; the desktop starts it with /s.
  GetFullPathName /SHORT $0 "$SYSDIR\${MODULE_NAME}"
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $0
  WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "1"
SectionEnd

; After the sections, whose index names it uses.
Function .onInit
  SetShellVarContext all
  !insertmacro UseNativeViews
  ClearErrors
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} ${Errors}
    StrCpy $upgrade "0"
  ${Else}
    StrCpy $upgrade "1"
  ${EndIf}
  ; INSTDIR is empty unless /D= named it (there is no InstallDir, whose 32-bit Program Files would be
  ; indistinguishable from a /D= naming it). An upgrade stays where the uninstaller already is.
  ${If} $INSTDIR == ""
  ${AndIf} $upgrade == "1"
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${EndIf}
  ${If} $INSTDIR == ""
    ${If} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$PROGRAMFILES\${PRODUCT}"
    ${EndIf}
  ${EndIf}
  Call MeasureInstall
  SectionSetSize ${SecModule} $install_kib
  ; An upgrade keeps the user's choice of saver; /NOACTIVATE leaves it as it is too.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOACTIVATE" $1
  ${If} $upgrade == "1"
  ${OrIfNot} ${Errors}
    SectionSetFlags ${SecActivate} 0
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} ${RebootFlag}
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  !insertmacro UseNativeViews
FunctionEnd

Section "Uninstall"
  !insertmacro UseNativeViews
  ; Only a saver setting that still names this module is put back; a saver chosen since stays.
  Call un.IsOurSaver
  Pop $0
  ${If} $0 == "1"
    ClearErrors
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "PreviousScreenSaver"
    ${If} ${Errors}
      DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${Else}
      WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $0
    ${EndIf}
    ClearErrors
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "PreviousScreenSaveActive"
    ${If} ${Errors}
      DeleteRegValue HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
    ${Else}
      WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" $0
    ${EndIf}
  ${EndIf}
  Call un.ForgetWaitingModule
  ${Do}
    ClearErrors
    Delete "$SYSDIR\${MODULE_NAME}"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(ModuleRunningUninstall)" /SD IDNO IDYES`
      Delete /REBOOTOK "$SYSDIR\${MODULE_NAME}"
      DetailPrint "$(ModuleGoneAtRestart)"
      ${ExitDo}
    ${EndIf}
  ${Loop}
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

Function un.onUninstSuccess
  ${If} ${RebootFlag}
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${EndIf}
FunctionEnd
