inherited Form2: TForm2 [3]
  Big = 5000000000
  Caption = 'It''s'#13#10
  Wide = 'A'#1049
  Align = alClient
  Stretch = True
  Visible = False
  PopupMenu = nil
  Font.Style = [fsBold, fsItalic]
  Items = (
    1
    'a'
    (
      Ident))
  Data = {01AB}
  object TNoName
    inline Sub: TSub
    end
  end
end
