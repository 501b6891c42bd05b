object Form1: TForm
  Caption = 'It''s'#13#10'ok'
  Font.Style = [fsBold]
  object PopupMenu1: TPopupMenu
    AutoPopup = False
  end
  object Image1: TImage
    Align = alClient
    PopupMenu = PopupMenu1
    Stretch = True
    Tag = 100000
  end
end
